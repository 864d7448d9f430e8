#include "serial/Reconnect.h"

#include "platform/Clock.h"
#include "run/SilentDevice.h"
#include "serial/PortList.h"
#include "serial/PortOperations.h"

int ReconnectComPort(IRunView& view) {
  for (int attempt = 0; attempt < silent_device::kReopenAttempts; ++attempt) {
    if (ReopenComPort() == 1) return 1;
    platform::Sleep(silent_device::kReopenPauseMs);
  }
  PurgeAndCloseComPort();
  view.ShowStatus(kTextConnectionError);
  view.ShowNotice(ErrorNotice({kTextCannotReconnect}));
  // The device may have come back under another name, or another device in its place.
  FillPortList(view);
  return 0;
}
