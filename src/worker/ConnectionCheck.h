#pragma once
// The connection check that choosing a port starts: the port number from the chosen
// text, up to five opens, the identification of the device and the choice of the file.

#include <functional>
#include <string>

#include "run/RunView.h"

class CKorvaneThread;

enum class ConnectionResult {
  kBadNumber,       // no usable COM number; a box said so
  kConnectFailed,   // five opens failed
  kDeviceNotFound,  // connected, but no device answered as one
  kFileRefused,     // device identified, no file accepted
  kAccepted,        // device identified, file accepted
};

// Runs the check for the chosen text ("COM3", or a list item "COM3 (...)"). It first
// forgets the device and the file of any earlier check. The port stays open after a
// connection, whatever came next.
ConnectionResult CheckConnection(IRunView& view, const std::string& chosen);

// Which results of a check go on to start the worker.
enum class StartWorkerAfter {
  kAcceptedFile,  // only a device and a file that the check accepted
  // After five failed opens as well, as choosing from the window's list does: the worker
  // then programs nothing unless an earlier check identified a device, and returns the
  // window to its idle state.
  kAcceptedFileOrFailedConnection,
  // Never: the check alone (korvane-cli --check), after which the port is closed as the
  // worker's start would close it, and nothing more is sent to the device.
  kNever,
};

// The front end's part in choosing a port.
struct WorkerStart {
  StartWorkerAfter after = StartWorkerAfter::kAcceptedFile;
  // Told the check's result first, whatever it is.
  std::function<void(ConnectionResult)> checked;
  // The worker created suspended (BeginKorvaneThread), with what the front end shows as
  // a run begins; nullptr when it could not be created.
  std::function<CKorvaneThread*()> begin;
};

struct PortChecked {
  ConnectionResult result = ConnectionResult::kBadNumber;
  bool workerStarted = false;
};

// Choosing a port: the connection check, then, for a result that goes on to it, the
// worker: created suspended, the port that the check opened closed on this thread (the
// worker opens it again itself and must find it closed), then resumed. With kNever the
// port is closed after the check whatever its result, and begin is not called.
PortChecked CheckAndStartWorker(IRunView& view, const std::string& chosen, const WorkerStart& start);
