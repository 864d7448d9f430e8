#pragma once
// The connection check that choosing a port starts: the port number from the chosen
// text, up to five opens, the identification of the device and the choice of the file.

#include <string>

#include "run/RunView.h"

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
