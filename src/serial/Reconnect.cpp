#include "serial/Reconnect.h"

#include <string>

#include "platform/Clock.h"
#include "run/LineTrace.h"
#include "serial/PortList.h"
#include "serial/PortOperations.h"

namespace {

constexpr int kReconnectAttempts = 100;
constexpr std::uint32_t kReconnectPauseMs = 150;

}  // namespace

int ReconnectComPort(IRunView& view) {
  for (int attempt = 0; attempt < kReconnectAttempts; ++attempt) {
    if (ReopenComPort() == 1) return 1;
    platform::Sleep(kReconnectPauseMs);
  }
  TraceNote("the port could not be reopened in " + std::to_string(kReconnectAttempts) + " attempts");
  PurgeAndCloseComPort();
  view.ShowStatus(kTextConnectionError);
  view.ShowNotice(ErrorNotice({kTextCannotReconnect}));
  // The device may have come back under another name, or another device in its place.
  FillPortList(view);
  return 0;
}
