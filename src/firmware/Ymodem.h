#pragma once
// The YMODEM sender (CRC-16, 128- and 1024-byte blocks) that delivers the image to the
// bootloader's receiver. The sender proper talks to a link it is given, so that it
// does no I/O of its own; SendYmodem runs it on the program's port.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "platform/Serial.h"
#include "run/RunView.h"

// The protocol's control bytes.
inline constexpr std::uint8_t kSoh = 0x01;  // block with 128 data bytes
inline constexpr std::uint8_t kStx = 0x02;  // block with 1024 data bytes
inline constexpr std::uint8_t kEot = 0x04;
inline constexpr std::uint8_t kAck = 0x06;
inline constexpr std::uint8_t kNak = 0x15;
inline constexpr std::uint8_t kCan = 0x18;
inline constexpr std::uint8_t kCrcRequest = 'C';  // the receiver asks for blocks with a CRC-16

// Results of a transfer.
inline constexpr std::uint8_t kYmodemOk = 0;
inline constexpr std::uint8_t kYmodemTriesExhausted = 10;
inline constexpr std::uint8_t kYmodemTooLarge = 255;

// The line to the receiver as the sender sees it.
class IYmodemLink {
 public:
  virtual ~IYmodemLink() = default;
  // Hands one byte to the line; a byte that cannot be sent is not noticed.
  virtual void Write(std::uint8_t byte) = 0;
  // The next byte from the receiver, or nothing when none came within timeoutMs. A
  // link that is gone answers nothing at once.
  virtual std::optional<std::uint8_t> Read(std::uint32_t timeoutMs) = 0;
  virtual void Pause(std::uint32_t ms) = 0;
  // Throws away what the receiver sent and the sender has not read.
  virtual void DiscardInput() = 0;
  // Milliseconds on a clock that only moves forward.
  virtual std::uint64_t NowMs() = 0;
};

// A serial port as the sender's link: one write call per byte, with the device's write
// time-out. The port is asked for anew for every operation (the program's shared port
// may be closed by the window's thread meanwhile); while there is none, writes are
// dropped and reads answer nothing at once.
class SerialPortLink final : public IYmodemLink {
 public:
  using PortSource = std::function<std::shared_ptr<platform::ISerialPort>()>;
  explicit SerialPortLink(PortSource port) : port_(std::move(port)) {}

  void Write(std::uint8_t byte) override;
  std::optional<std::uint8_t> Read(std::uint32_t timeoutMs) override;
  void DiscardInput() override;
  // Pauses and time through the program's clock.
  void Pause(std::uint32_t ms) override;
  std::uint64_t NowMs() override;

 private:
  PortSource port_;
};

// CRC-16/XMODEM: polynomial 0x1021, initial 0, no reflection, no final inversion.
std::uint16_t ComputeCrc16(std::size_t length, const std::uint8_t* data);

// Fills the 131 bytes of block 0 (SOH, 00, FF, name, NUL, decimal size, zero fill)
// before its CRC. A name too long to leave room for its NUL and the size is cut.
void BuildYmodemHeader(const char* name, std::uint8_t* block, std::uint32_t size);

// The bootloader's flash holds 492 data blocks of 1024 bytes.
inline constexpr std::uint32_t kYmodemMaxDataBlocks = 492;

// Data blocks an image of size bytes goes in: 1024-byte blocks while they fill up, the
// tail in 128-byte blocks.
std::uint32_t YmodemDataBlocks(std::uint64_t size);
// The bytes of an image of size bytes that its first `blocks` data blocks carry.
std::uint64_t YmodemBytesInBlocks(std::uint64_t blocks, std::uint64_t size);

// Up to attempts reads of one port time-out each, none begun once the link's clock has
// reached giveUpAtMs; a 00 byte counts as nothing. 0 with the byte stored when one
// arrived, -1 when none did.
int ReadReplyByte(IYmodemLink& link, std::uint8_t* reply, std::uint32_t attempts,
                  std::uint64_t giveUpAtMs = UINT64_MAX);

// Called with the number of data blocks acknowledged so far, the last one excepted.
using YmodemProgress = std::function<void(int position)>;

// Sends image as file `name`: block 0, the data blocks, EOT, the closing block 0 and a
// last EOT. kYmodemOk; kYmodemTooLarge, before anything is sent, when the image needs
// more than 492 data blocks; kYmodemTriesExhausted when a step used up its tries, at
// the 101st unexpected reply to block 0 or to the closing block 0 (they resend the
// block without counting a try), when the receiver refuses the transfer (CAN CAN), or
// when it has been silent for two minutes.
std::uint8_t SendYmodemImage(IYmodemLink& link, std::span<const std::uint8_t> image, std::string_view name,
                             const YmodemProgress& progress = {});

// Sends g_pFirmwareImage (size bytes) as file `name` over the program's port: the
// progress bar shown with the range 0 to size / 1024, then moved as blocks are
// acknowledged.
std::uint8_t SendYmodem(IRunView& view, const char* name, std::uint32_t size);
