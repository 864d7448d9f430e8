#pragma once
// A device that falls silent in the middle of a run (it lost its power while its USB
// adapter stays plugged in, say) ends the run with the programming error within about
// two minutes of its last byte, and the window can be used again. The README promises
// it; these are the bounds that keep it wherever a silent device could hold a wait far
// longer. Without them the waits the bootloader has always been given (10,000 or
// 100,000 reads of 2.5 s) would keep the worker for hours, while the window can
// neither be left nor aborted.

#include <cstdint>

namespace silent_device {

// The YMODEM transfer ends once nothing the receiver says has answered a frame for this
// long, whatever step it is in and however many tries that step has left. A receiver
// that keeps answering, however slowly, is never cut off by it.
inline constexpr std::uint32_t kTransferEndsMs = 120'000;

// The longest single wait for the bootloader: its answer to block 0 (it erases its flash
// first) and each of the upload's waits for the menu and the receiver.
inline constexpr std::uint32_t kLongestWaitMs = 60'000;
// A wait for the answer to a data block (the bootloader writes it to flash first), the
// EOT or the closing block 0.
inline constexpr std::uint32_t kBlockWaitMs = 10'000;

// A device that does not come back after its restart: its port is reopened this far
// apart, this many times at most, and no attempt begins once this long has passed since
// the reconnection began. A local port opens or fails at once and so has its hundred
// attempts (15 s); an attempt on a remote port may take seconds to fail (a server that
// takes the connection and never takes up port control while the device restarts), and
// there the time ends the reconnection. serial/Reconnect.h adds the longest attempt.
inline constexpr int kReopenAttempts = 100;
inline constexpr std::uint32_t kReopenPauseMs = 150;
inline constexpr std::uint32_t kReopenWithinMs = 16'000;

static_assert(kBlockWaitMs < kLongestWaitMs && kLongestWaitMs < kTransferEndsMs, "no single wait outlasts the promise");
static_assert(kReopenAttempts * kReopenPauseMs < kReopenWithinMs, "a local port has all its attempts");
static_assert(kReopenWithinMs < kTransferEndsMs, "the reopening outlasts the promise");

}  // namespace silent_device
