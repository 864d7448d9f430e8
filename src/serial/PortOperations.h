#pragma once
// The one serial connection to the device: its fixed line settings, opening,
// reopening, closing, and the write and read conventions. The port itself is
// g_hComPort (run/ProgramState.h).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/Serial.h"
#include "remote/RemoteSerialBackend.h"
#include "remote/Rfc2217Port.h"
#include "run/ProgramState.h"
#include "run/RunView.h"

// The device's line: 230400 baud, 8 data bits, no parity, two stop bits, no flow
// control, DTR and RTS inactive.
extern const platform::LineSettings kDeviceLineSettings;

// After a purge the driver gets a moment before the next command.
inline constexpr std::uint32_t kPurgeSettleMs = 10;
// After a plain close (and after an error box), and after the full close sequence.
inline constexpr std::uint32_t kOpenCloseSettleMs = 100;
inline constexpr std::uint32_t kFullCloseSettleMs = 200;

// The longest an open takes, with its line settings and first purge: a remote port's
// connection, negotiation, line settings and purge, each bounded by its own time-out (a
// local port opens or fails at once); and the longest the full close takes (its purge
// may wait for a remote server's answer).
inline constexpr std::uint32_t kLongestOpenMs = remote::kConnectTimeoutMs + 3 * remote::kServerAnswerTimeoutMs;
inline constexpr std::uint32_t kLongestFullCloseMs =
    remote::kServerAnswerTimeoutMs + kPurgeSettleMs + kFullCloseSettleMs;

// A one-byte read gives up after 500 ms for the byte plus a 2000 ms constant.
inline constexpr std::uint32_t kReadTimeoutMs = 500 + 2000;
// A write of n bytes may take 100 ms per byte plus 100 ms.
inline constexpr std::uint32_t kWriteTimeoutPerByteMs = 100;
inline constexpr std::uint32_t kWriteTimeoutConstantMs = 100;
constexpr std::uint32_t WriteTimeoutMs(std::size_t size) {
  return kWriteTimeoutPerByteMs * static_cast<std::uint32_t>(size) + kWriteTimeoutConstantMs;
}

// "COM9" for ports below 10, "\\.\COM10" (the device-namespace form) from 10 on.
std::string FormatComPortName(std::int32_t number);

bool IsComPortOpen();

// Why a port could not be opened, in the system's words (with the fix where the user
// lacks the right to open it).
struct PortOpenFailure {
  platform::OpenError error = platform::OpenError::kNone;
  std::string reason;
};
// Opens COMn for n = g_nComPort, configures it and makes it the shared port, without a
// word to the user and without closing a port that is open (close it first). error is
// kNone when the port was opened.
PortOpenFailure OpenComPortQuietly();
// Window side: opens COMn for n = g_nComPort; with showErrors a failure is told in a
// message box owned by owner (text entry 13 for a port in use, 15 otherwise).
int OpenComPort(IRunView& owner, int showErrors);
// Worker side: the same, silently, closing an open port with the full sequence first.
int ReopenComPort();
// If open: close, 100 ms. The handle is invalid afterwards.
void CloseComPort();
// If open: purge all, 10 ms, close, 200 ms. The handle is invalid afterwards.
void PurgeAndCloseComPort();
// Purges are issued without testing the handle and do nothing on a closed port.
void PurgeComPort(platform::Purge what);
// Sends the text's bytes with one write while the port is open; the result is not looked at.
void WriteComString(const std::string& text);
// Sends bytes with one write while the port is open.
void WriteComBytes(const std::uint8_t* data, std::size_t size);
// One byte, or nothing when none arrived within kReadTimeoutMs or the port is closed.
std::optional<std::uint8_t> ReadComByte();
// A reply: one ReadComByte after the other until one comes back empty or maxCount
// bytes are in, then a terminating zero (buffer holds maxCount + 1). Returns the
// count; 0 at once when the port is closed (buffer[0] is then zero).
std::size_t ReadComText(char* buffer, std::size_t maxCount);
