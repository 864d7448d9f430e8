#include "serial/PortOperations.h"

#include <cstdio>

#include "platform/Clock.h"
#include "platform/ComNames.h"
#include "remote/RemotePortName.h"
#include "serial/PortBackend.h"
#include "serial/PortNumbering.h"

const platform::LineSettings kDeviceLineSettings{
    .baudRate = 230400,
    .dataBits = 8,
    .parity = platform::Parity::kNone,
    .stopBits = 2,
    .flowControl = false,
    .dtr = false,
    .rts = false,
};

PortOpenFailure OpenComPortQuietly() {
  const std::string name = FormatComPortName(g_nComPort);
  const std::optional<std::string> path = PortNumbers().PathToOpen(platform::ComNumberOfName(name).value_or(0));
  if (!path) return {platform::OpenError::kNoDevice, name + " names no serial device"};

  platform::OpenResult opened = SerialBackend().Open(*path);
  if (opened.error != platform::OpenError::kNone) return {opened.error, *path + ": " + opened.reason};

  // Configuration failures leave a local port usable as far as the program is concerned.
  // A remote server that does not acknowledge the line settings may not be serving a
  // serial port at all, and the device would hear nothing it understands; its answer is
  // what tells the user what to set right at the server.
  const platform::Configured configured = opened.port->Configure(kDeviceLineSettings);
  if (!configured && remote::HasRemotePortScheme(*path)) {
    opened.port->Close();
    return {platform::OpenError::kOther, *path + ": " + configured.reason};
  }
  opened.port->Purge(platform::Purge::kAll);
  // The program may have begun to end while the system opened the port.
  if (!g_hComPort.Set(std::move(opened.port)))
    return {platform::OpenError::kNoDevice, *path + ": the program is ending"};
  return {};
}

std::string FormatComPortName(std::int32_t number) {
  // Not cut to a buffer's size: "\\.\COM2147483647" cut to 15 characters would
  // name another port.
  const std::string name = platform::ComName(number);
  return number < 10 ? name : std::string(platform::kDeviceNamespace) + name;
}

bool IsComPortOpen() {
  return g_hComPort.IsValid();
}

int OpenComPort(IRunView& owner, int showErrors) {
  if (auto old = g_hComPort.Take()) {
    old->Close();
    platform::Sleep(kOpenCloseSettleMs);
  }

  const PortOpenFailure failure = OpenComPortQuietly();
  if (failure.error == platform::OpenError::kNone) return 1;
  if (showErrors == 0) return 0;

  // The user reads the catalogue's words; the system's reason goes to the developer.
  std::fprintf(stderr, "korvane: cannot open the port: %s\n", failure.reason.c_str());
  const bool inUse = failure.error == platform::OpenError::kInUse;
  owner.ShowNotice(ErrorNotice({inUse ? kTextPortInUse : kTextPortInitError}));
  platform::Sleep(kOpenCloseSettleMs);
  return 0;
}

int ReopenComPort() {
  PurgeAndCloseComPort();
  return OpenComPortQuietly().error == platform::OpenError::kNone ? 1 : 0;
}

void CloseComPort() {
  if (auto port = g_hComPort.Take()) {
    port->Close();
    platform::Sleep(kOpenCloseSettleMs);
  }
}

void PurgeAndCloseComPort() {
  if (auto port = g_hComPort.Take()) {
    port->Purge(platform::Purge::kAll);
    platform::Sleep(kPurgeSettleMs);
    port->Close();
    platform::Sleep(kFullCloseSettleMs);
  }
}

void PurgeComPort(platform::Purge what) {
  if (auto port = g_hComPort.Get()) port->Purge(what);
}

void WriteComBytes(const std::uint8_t* data, std::size_t size) {
  if (auto port = g_hComPort.Get()) {
    port->Write(data, size, WriteTimeoutMs(size));
  }
}

void WriteComString(const std::string& text) {
  WriteComBytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

std::optional<std::uint8_t> ReadComByte() {
  auto port = g_hComPort.Get();
  if (!port) return std::nullopt;
  return port->ReadByte(kReadTimeoutMs);
}

std::size_t ReadComText(char* buffer, std::size_t maxCount) {
  buffer[0] = '\0';
  if (!IsComPortOpen()) return 0;
  std::size_t count = 0;
  while (count < maxCount) {
    const auto byte = ReadComByte();
    if (!byte) break;
    buffer[count++] = static_cast<char>(*byte);
  }
  buffer[count] = '\0';
  return count;
}
