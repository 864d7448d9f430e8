#pragma once
// The one stop request of a korvane-cli process: Ctrl-C, SIGTERM or SIGHUP
// (CatchStopRequests in Signals.h), or, for a station's child, the end of its input.
// And the hold request of a station's child with --watch: no further unit is started,
// the one under way goes on (the station sends kHoldLine when another slot's journal
// failed).

#include <cstdint>
#include <string>
#include <string_view>

namespace cli {

inline constexpr std::string_view kHoldLine = "hold";

void RequestStop();
bool StopRequested();
void RequestHold();
bool HoldRequested();
// A piece of what a station's child reads on its input; pending keeps a line's start
// until its end comes. A line kHoldLine requests the hold; other lines are passed over.
void TakeStationInput(std::string_view piece, std::string& pending);

// Waits up to timeoutMs of real time (less when a hold is requested meanwhile); true
// once a stop has been requested.
bool WaitForStopRequest(std::uint32_t timeoutMs);

}  // namespace cli
