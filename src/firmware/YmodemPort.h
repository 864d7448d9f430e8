#pragma once
// The YMODEM sender on the program's serial port: the link over a port, and SendYmodem,
// which sends the image the upload holds in g_pFirmwareImage and moves the progress bar.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "firmware/Ymodem.h"
#include "platform/Serial.h"
#include "run/RunView.h"

// A serial port as the sender's link: each frame in one write call, with the device's
// write time-out for its length. The port is asked for anew for every operation (the
// program's shared port may be closed by the window's thread meanwhile); while there is
// none, writes are dropped and reads answer nothing at once. The sender's decisions go
// to the line trace when one is installed.
class SerialPortLink final : public IYmodemLink {
 public:
  using PortSource = std::function<std::shared_ptr<platform::ISerialPort>()>;
  explicit SerialPortLink(PortSource port) : port_(std::move(port)) {}

  void Write(std::span<const std::uint8_t> frame) override;
  std::optional<std::uint8_t> Read(std::uint32_t timeoutMs) override;
  void DiscardInput() override;
  // Pauses and time through the program's clock.
  void Pause(std::uint32_t ms) override;
  std::uint64_t NowMs() override;
  bool Noting() const override;
  void Note(std::string_view event) override;

 private:
  PortSource port_;
};

// Sends g_pFirmwareImage (size bytes) as file `name` over the program's port: the
// progress bar shown with the range 0 to size / 1024, then moved as blocks are
// acknowledged. The result as SendYmodemImage gives it.
std::uint8_t SendYmodem(IRunView& view, const char* name, std::uint32_t size);
