/*
 * Carries the YMODEM sender's frames, reads and pauses over the program's shared serial port and
 * clock, and starts a transfer from the image buffer. SendYmodem sets the progress range first,
 * then runs the whole transfer on the calling thread, moving the bar from its callback.
 */
#include "firmware/YmodemPort.h"

#include "platform/Clock.h"
#include "run/LineTrace.h"
#include "run/ProgramState.h"
#include "serial/PortOperations.h"

static_assert(kYmodemReadMs == kReadTimeoutMs, "a wait's attempt is one read of the device's line");

void SerialPortLink::Write(std::span<const std::uint8_t> frame) {
  // The local shared_ptr keeps the port object alive until the write returns, even if another
  // thread lets go of it meanwhile.
  if (const auto port = port_()) {
    port->Write(frame.data(), frame.size(), WriteTimeoutMs(frame.size()));
  }
}

std::optional<std::uint8_t> SerialPortLink::Read(std::uint32_t timeoutMs) {
  const auto port = port_();
  if (!port) return std::nullopt;
  return port->ReadByte(timeoutMs);
}

void SerialPortLink::DiscardInput() {
  if (const auto port = port_()) port->Purge(platform::Purge::kInput);
}

void SerialPortLink::Pause(std::uint32_t ms) {
  platform::Sleep(ms);
}

std::uint64_t SerialPortLink::NowMs() {
  return platform::Clock().NowMs();
}

bool SerialPortLink::Noting() const {
  return LineTrace() != nullptr;
}

void SerialPortLink::Note(std::string_view event) {
  TraceNote(event);
}

std::uint8_t SendYmodem(IRunView& view, const char* name, std::uint32_t size) {
  // The bar is drawn before the first block goes out.
  constexpr std::uint32_t kProgressSettleMs = 1;
  constexpr std::uint32_t kLargeBlockBytes = 1024;
  // The division drops the tail: 2500 bytes give a range of 2.
  view.ShowProgress(static_cast<int>((size / kLargeBlockBytes) & 0xFFFF));
  platform::Sleep(kProgressSettleMs);
  SerialPortLink link([] { return g_hComPort.Get(); });
  return SendYmodemImage(link, {g_pFirmwareImage, size}, name, [&view](int position) { view.SetProgress(position); });
}
