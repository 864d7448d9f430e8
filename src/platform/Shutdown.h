#pragma once
// The program-wide "closing" state. When the main window has ended, pauses end at
// once, no port is opened any more and the window operations of a still-running
// worker are dropped, so that the worker ends within moments and the process can exit.

#include <cstdint>
#include <stop_token>

namespace platform {

void BeginShutdown();
bool IsShuttingDown();
// Waits up to ms milliseconds of real time, or until shutdown begins or stop is
// requested; returns true when shutdown has begun.
bool WaitForShutdown(std::uint64_t ms, std::stop_token stop = {});
// Makes the state new again (for a fresh window in the same process, as in tests).
void ResetShutdown();

}  // namespace platform
