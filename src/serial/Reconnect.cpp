#include "serial/Reconnect.h"

#include "platform/Clock.h"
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
  PurgeAndCloseComPort();
  view.ShowStatus(kTextConnectionError);
  view.ShowNotice(ErrorNotice({kTextCannotReconnect}));
  // The device may have come back under another name, or another device in its place.
  FillPortList(view);
  return 0;
}
