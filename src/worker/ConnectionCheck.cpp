/*
 * Turns the chosen text into an open port, an identified device and an accepted file, stopping at
 * the first step that fails. CheckAndStartWorker wraps that check, reports its result through a
 * callback and then decides whether a worker begins. The program mode and the firmware names are
 * globals that the check clears first and the worker reads later.
 */
#include "worker/ConnectionCheck.h"

#include "device/Identify.h"
#include "firmware/FileSelect.h"
#include "platform/ComNames.h"
#include "run/ProgramState.h"
#include "serial/PortOperations.h"
#include "worker/KorvaneThread.h"

namespace {

constexpr int kOpenAttempts = 5;

}  // namespace

ConnectionResult CheckConnection(IRunView& view, const std::string& chosen) {
  // Nothing of an earlier check may carry over into a run this check starts: a run
  // only ever programs the device and the file that this check identified and accepted.
  g_nProgramMode = kModeNone;
  g_strFirmwarePath.clear();
  g_strFirmwareFileName.clear();

  g_nComPort = platform::ParseComNumber(chosen);
  if (g_nComPort < 1) {
    view.ShowNotice(ErrorNotice({kTextBadPort}));
    return ConnectionResult::kBadNumber;
  }

  view.ShowStatus(kTextChecking);

  bool connected = false;
  bool quiet = false;  // one error box is enough
  // A port that opens on the third try takes attempts 0, 1 and 2: the first passes 1, the other
  // two pass 0, and connected then ends the loop.
  for (int attempt = 0; attempt < kOpenAttempts && !connected; ++attempt) {
    if (OpenComPort(view, quiet ? 0 : 1) != 0) {
      view.ShowConnectedPort(chosen);
      connected = true;
    } else {
      quiet = true;
    }
  }
  if (!connected) {
    view.ShowStatus(kTextConnectionError);
    return ConnectionResult::kConnectFailed;
  }

  view.ShowStatus(kTextConnected);
  if (IdentifyDevice(view) == 0) return ConnectionResult::kDeviceNotFound;
  if (SelectFirmwareFile(view) == 0) return ConnectionResult::kFileRefused;
  return ConnectionResult::kAccepted;
}

PortChecked CheckAndStartWorker(IRunView& view, const std::string& chosen, const WorkerStart& start) {
  PortChecked checked{CheckConnection(view, chosen), false};
  if (start.checked) start.checked(checked.result);
  if (start.after == StartWorkerAfter::kNever) {
    CloseComPort();
    return checked;
  }
  const bool goesOn = checked.result == ConnectionResult::kAccepted ||
                      (start.after == StartWorkerAfter::kAcceptedFileOrFailedConnection &&
                       checked.result == ConnectionResult::kConnectFailed);
  if (!goesOn) return checked;
  CKorvaneThread* worker = start.begin();
  // Also reached when begin returned nullptr, so a failed start closes the port as well.
  CloseComPort();
  if (worker != nullptr) {
    worker->ResumeThread();
    checked.workerStarted = true;
  }
  return checked;
}
