/*
 * Keeps a time that sleeping moves forward without blocking the thread.
 */
#include "VirtualClock.h"

namespace fakes {

VirtualClock::VirtualClock(Trace* trace) : trace_(trace) {
  platform::SetClock(this);
}

VirtualClock::~VirtualClock() {
  platform::SetClock(nullptr);
}

void VirtualClock::SleepMs(std::uint32_t ms) {
  if (trace_ != nullptr) trace_->Add(now_.load(), "sleep " + std::to_string(ms));
  now_ += ms;
  slept_ += ms;
}

void VirtualClock::AdvanceTo(std::uint64_t t) {
  // A failed exchange reloads current, so the loop also ends when another thread has moved the
  // clock past t.
  std::uint64_t current = now_.load();
  while (current < t && !now_.compare_exchange_weak(current, t)) {
  }
}

}  // namespace fakes
