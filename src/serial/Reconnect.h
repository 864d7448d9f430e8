#pragma once
// The worker's way back to the device after it has closed the port.

#include "run/RunView.h"

// Up to 100 reopen attempts 150 ms apart. After the last failure: the port closed, the
// status line at entry 12, a box with entry 31, and the port list refilled.
int ReconnectComPort(IRunView& view);
