#pragma once
// The worker's way back to the device after it has closed the port.

#include <cstdint>

#include "run/RunView.h"
#include "run/SilentDevice.h"
#include "serial/PortOperations.h"

// Reopen attempts 150 ms apart: up to 100, none begun later than 16 s after the
// reconnection began (run/SilentDevice.h). After the last failure: the port closed, the
// status line at entry 12, a box with entry 31, and the port list refilled. The trace
// says that it is reconnecting, and how it ended.
int ReconnectComPort(IRunView& view);

// A reconnection ends, reopened or given up, within this: the close of the open port,
// attempts begun within kReopenWithinMs, the last of which may take the longest open,
// and the pause after it.
inline constexpr std::uint32_t kReconnectLongestMs =
    kLongestFullCloseMs + silent_device::kReopenWithinMs + kLongestOpenMs + silent_device::kReopenPauseMs;
static_assert(kReconnectLongestMs < silent_device::kTransferEndsMs,
              "a reconnection outlasts the silent-device promise");
