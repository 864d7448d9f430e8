/*
 * Opens, closes, reads and writes the program's one serial port, which lives in a locked holder.
 * Closing takes the port out of the holder first, while reads, writes and purges work on a shared
 * copy, so the holder's lock is not held during port I/O. The functions that close a port also
 * pause afterwards, before it may be opened again.
 */
#include "serial/ComPort.h"

#include <cstdio>

#include "app/Catalogue.h"
#include "platform/Clock.h"
#include "resource.h"
#include "serial/PortList.h"
#include "serial/PortNames.h"

ComPortHandle g_hComPort;
std::int32_t g_nComPort = 0;

const platform::LineSettings kDeviceLineSettings{
    .baudRate = 230400,
    .dataBits = 8,
    .parity = platform::Parity::kNone,
    .stopBits = 2,
    .flowControl = false,
    .dtr = false,
    .rts = false,
};

namespace {

constexpr std::uint32_t kOpenCloseSettleMs = 100;  // after a plain close, and after an error box
constexpr std::uint32_t kFullCloseSettleMs = 200;
constexpr int kReconnectAttempts = 100;
constexpr std::uint32_t kReconnectPauseMs = 150;

// Opens COMn for n = g_nComPort and configures it; the error when it cannot be opened.
platform::OpenError OpenAndConfigure() {
  const std::int32_t number = g_nComPort;
  const std::string name = FormatComPortName(number);
  const std::optional<std::string> path = ComPorts().PathToOpen(ParseComNumber(name));
  // A missing path counts as no device, so OpenComPort shows the initialisation error and not the
  // port-in-use text.
  if (!path) return platform::OpenError::kNoDevice;

  platform::OpenResult opened = platform::SerialBackend().Open(*path);
  if (opened.error != platform::OpenError::kNone) return opened.error;

  // Configuration failures leave the port usable as far as the program is concerned.
  opened.port->Configure(kDeviceLineSettings);
  opened.port->Purge(platform::Purge::kAll);
  // Stored last, so that other threads get the port only after the configuration and purge have
  // been attempted.
  g_hComPort.Set(std::move(opened.port));
  return platform::OpenError::kNone;
}

}  // namespace

bool ComPortHandle::IsValid() const {
  std::lock_guard lock(mutex_);
  return port_ != nullptr;
}

std::shared_ptr<platform::ISerialPort> ComPortHandle::Get() const {
  std::lock_guard lock(mutex_);
  return port_;
}

void ComPortHandle::Set(std::shared_ptr<platform::ISerialPort> port) {
  std::lock_guard lock(mutex_);
  port_ = std::move(port);
}

std::shared_ptr<platform::ISerialPort> ComPortHandle::Take() {
  std::lock_guard lock(mutex_);
  // Moving leaves the holder null, so of two threads closing at once only one gets the port.
  return std::move(port_);
}

std::string FormatComPortName(std::int32_t number) {
  char name[16];
  // Windows needs the device prefix from COM10 on: 9 gives COM9, 12 gives \\.\COM12.
  std::snprintf(name, sizeof name, number < 10 ? "COM%d" : "\\\\.\\COM%d", number);
  return name;
}

bool IsComPortOpen() {
  return g_hComPort.IsValid();
}

int OpenComPort(CWnd* owner, int showErrors) {
  // The old port goes even if the new open then fails, so a return of 0 leaves the holder empty
  // unless another thread fills it.
  if (auto old = g_hComPort.Take()) {
    old->Close();
    platform::Sleep(kOpenCloseSettleMs);
  }

  const platform::OpenError error = OpenAndConfigure();
  if (error == platform::OpenError::kNone) return 1;
  if (showErrors == 0) return 0;

  const int text = error == platform::OpenError::kInUse ? kTextPortInUse : kTextPortInitError;
  if (owner != nullptr) owner->MessageBox(Text(text), Text(kTextError), MB_ICONERROR);
  platform::Sleep(kOpenCloseSettleMs);
  return 0;
}

int ReopenComPort() {
  // When the holder is already empty this returns at once, without the settling pauses.
  PurgeAndCloseComPort();
  return OpenAndConfigure() == platform::OpenError::kNone ? 1 : 0;
}

int ReconnectComPort(CWnd* dlg) {
  // After a failed attempt there is normally no port left to close, so the pauses add up to about
  // 100 x 150 ms = 15 s, plus the time the opens themselves take.
  for (int attempt = 0; attempt < kReconnectAttempts; ++attempt) {
    if (ReopenComPort() == 1) return 1;
    platform::Sleep(kReconnectPauseMs);
  }
  PurgeAndCloseComPort();
  if (dlg != nullptr) {
    dlg->SetDlgItemText(IDC_STATUS, Text(kTextConnectionError));
    dlg->MessageBox(Text(kTextCannotReconnect), Text(kTextError), MB_ICONERROR);
    dlg->ComboResetContent(IDC_COMPORT);
    FillPortList(dlg);
  }
  return 0;
}

void CloseComPort() {
  if (auto port = g_hComPort.Take()) {
    port->Close();
    platform::Sleep(kOpenCloseSettleMs);
  }
}

void PurgeAndCloseComPort() {
  if (auto port = g_hComPort.Take()) {
    // Must come before Close, while the port can still discard what is queued in both directions.
    port->Purge(platform::Purge::kAll);
    platform::Sleep(kPurgeSettleMs);
    port->Close();
    platform::Sleep(kFullCloseSettleMs);
  }
}

void PurgeComPort(platform::Purge what) {
  // The shared copy keeps the port object alive through the call even if another thread takes it
  // out of the holder meanwhile.
  if (auto port = g_hComPort.Get()) port->Purge(what);
}

void WriteComBytes(const std::uint8_t* data, std::size_t size) {
  if (auto port = g_hComPort.Get()) {
    // The time allowed grows with the size, so a long block is not held to the limit of a short
    // one.
    port->Write(data, size, kWriteTimeoutPerByteMs * static_cast<std::uint32_t>(size) + kWriteTimeoutConstantMs);
  }
}

void WriteComString(const std::string& text) {
  WriteComBytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

std::optional<std::uint8_t> ReadComByte() {
  auto port = g_hComPort.Get();
  // No open port and no byte in time look the same to the caller.
  if (!port) return std::nullopt;
  return port->ReadByte(kReadTimeoutMs);
}
