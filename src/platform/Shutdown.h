#pragma once
// The program-wide "closing" state. When the main window has ended, pauses end at
// once, no port is opened any more and the window operations of a still-running
// worker are dropped, so that the worker ends within moments and the process can exit.

#include <cstdint>

namespace platform {

void BeginShutdown();
bool IsShuttingDown();
// Waits up to ms milliseconds of real time, or until shutdown begins; returns true
// when shutdown has begun.
bool WaitForShutdown(std::uint64_t ms);
// Makes the state new again (for a fresh window in the same process, as in tests).
void ResetShutdown();

}  // namespace platform
