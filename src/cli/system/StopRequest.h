#pragma once
// The one stop request of a korvane-cli process: Ctrl-C, SIGTERM or SIGHUP
// (CatchStopRequests in Signals.h), or, for a station's child, the end of its input.

#include <cstdint>

namespace cli {

void RequestStop();
bool StopRequested();
// Waits up to timeoutMs of real time; true once a stop has been requested.
bool WaitForStopRequest(std::uint32_t timeoutMs);

}  // namespace cli
