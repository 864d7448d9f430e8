#include "serial/Reconnect.h"

#include <string>

#include "platform/Clock.h"
#include "run/LineTrace.h"
#include "run/SilentDevice.h"
#include "serial/PortList.h"
#include "serial/PortOperations.h"

int ReconnectComPort(IRunView& view) {
  for (int attempt = 0; attempt < silent_device::kReopenAttempts; ++attempt) {
    if (ReopenComPort() == 1) return 1;
    platform::Sleep(silent_device::kReopenPauseMs);
  }
  TraceNote("the port could not be reopened in " + std::to_string(silent_device::kReopenAttempts) + " attempts");
  PurgeAndCloseComPort();
  view.ShowStatus(kTextConnectionError);
  view.ShowNotice(ErrorNotice({kTextCannotReconnect}));
  // The device may have come back under another name, or another device in its place.
  FillPortList(view);
  return 0;
}
