/*
 * Brings a lost connection back by reopening the port quietly until it opens or the attempts or
 * the time run out. Success returns 1 without touching the view. Failure closes the port first,
 * then informs the user and refills the port list, and returns 0.
 */
#include "serial/Reconnect.h"

#include <string>

#include "platform/Clock.h"
#include "run/LineTrace.h"
#include "run/SilentDevice.h"
#include "serial/PortList.h"
#include "serial/PortOperations.h"

namespace {

// Cuts to tenths instead of rounding: 1999 ms gives "1.9 s".
std::string Seconds(std::uint64_t ms) {
  return std::to_string(ms / 1000) + "." + std::to_string(ms % 1000 / 100) + " s";
}

}  // namespace

int ReconnectComPort(IRunView& view) {
  TraceNote("reconnecting: up to " + std::to_string(silent_device::kReopenAttempts) + " attempts to reopen the port, " +
            std::to_string(silent_device::kReopenPauseMs) + " ms apart, none begun after " +
            Seconds(silent_device::kReopenWithinMs));
  const std::uint64_t start = platform::Clock().NowMs();
  const auto elapsed = [start] { return platform::Clock().NowMs() - start; };
  int attempts = 0;
  // Time is checked only before an attempt, so one begun just inside the limit may finish after
  // it.
  while (attempts < silent_device::kReopenAttempts && elapsed() < silent_device::kReopenWithinMs) {
    ++attempts;
    if (ReopenComPort() == 1) {
      if (attempts > 1)
        TraceNote("reconnected at attempt " + std::to_string(attempts) + ", after " + Seconds(elapsed()));
      return 1;
    }
    platform::Sleep(silent_device::kReopenPauseMs);
  }
  TraceNote("the port could not be reopened: " + std::to_string(attempts) + " attempts in " + Seconds(elapsed()));
  PurgeAndCloseComPort();
  view.ShowStatus(kTextConnectionError);
  view.ShowNotice(ErrorNotice({kTextCannotReconnect}));
  // The device may have come back under another name, or another device in its place.
  FillPortList(view);
  return 0;
}
