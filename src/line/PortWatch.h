#pragma once
// The line's eye on one port: the port is kept open while a device may come and go
// behind it, opened again when it was lost, and the device is asked for its version by
// the identification's own exchange, without a word to the user, at a pace that leaves a
// restarting device alone.

#include <cstdint>
#include <optional>
#include <string>

namespace line {

// What one look at the port found.
enum class Sight {
  kNoPort,       // no such port: not plugged in yet, gone, or the server not reached
  kUnusable,     // the port is there but cannot be used now (no permission, held by
                 // another program, not yet given its rights after it appeared)
  kSilent,       // the port is open and nothing recognised answered
  kBootloader,   // the bootloader answered
  kApplication,  // the application answered, with its version
};

struct Sighting {
  Sight sight = Sight::kNoPort;
  double version = 0.0;  // kApplication: the version it reports
  std::string reason{};  // kNoPort, kUnusable: why the port could not be used, in the system's words
  // The port that stayed open since the last look has gone (an unplugged adapter, a USB
  // device that restarted): the look reports kNoPort, and what answers next may be
  // another device.
  bool portLost = false;
};

// An asking starts at most this often. An asking is the lone CR and one version request,
// read until 2500 ms without a byte, so it lasts about 2.6 s; the rest of the period is
// a pause, and a device hears 11 bytes every 3 s.
inline constexpr std::uint32_t kAskingPeriodMs = 3000;
// Opening a port raises DTR and RTS, which can reset the board behind it: the port stays
// open between askings, and one that could not be opened or was lost is opened again at
// most this often.
inline constexpr std::uint32_t kReopenPeriodMs = 1500;

class PortWatch {
 public:
  // Watches COMn; the caller has given the port its number (PortNumbers()).
  explicit PortWatch(std::int32_t comNumber);

  // Opens the port if it is not open, then asks the device once. Waits first, on the
  // process's clock, until the pace allows the next open or asking. The port is the
  // process's shared port (g_hComPort) and stays open for the next look.
  Sighting Look();

  // Closes the port, for a programming run that opens it in its own way.
  void Release();

 private:
  void WaitUntil(std::optional<std::uint64_t> lastMs, std::uint32_t periodMs);

  std::int32_t comNumber_;
  std::optional<std::uint64_t> lastOpenMs_;
  std::optional<std::uint64_t> lastAskingMs_;
};

}  // namespace line
