#pragma once
// Time as the simulated device sees it: nanoseconds since the simulator started. The
// device logic is given the time with every byte and every timer check, so it never
// reads a clock of its own.

#include <chrono>
#include <cstdint>

namespace devsim {

using SimTime = std::chrono::nanoseconds;

constexpr SimTime Ms(std::int64_t ms) {
  return std::chrono::milliseconds(ms);
}

// One byte on the device's line: 230400 baud with a start bit, eight data bits and two
// stop bits is 11 bit times, 47,743 ns, or 20,945 bytes per second.
inline constexpr SimTime kLineByteTime{11'000'000'000LL / 230'400};

}  // namespace devsim
