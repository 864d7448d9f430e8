#include "platform/Clock.h"

#include <atomic>
#include <chrono>

#include "platform/Shutdown.h"
#include "platform/Thread.h"

namespace platform {
namespace {

SteadyClock& DefaultClock() {
  static SteadyClock clock;
  return clock;
}

std::atomic<IClock*> g_clock{nullptr};

}  // namespace

void SteadyClock::SleepMs(std::uint32_t ms) {
  if (ms == 0) return;
  // A worker asked to stop, or a program that is ending, does not sit out its pauses.
  WaitForShutdown(ms, CurrentStopToken());
}

std::uint64_t SteadyClock::NowMs() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

IClock& Clock() {
  IClock* clock = g_clock.load(std::memory_order_acquire);
  return clock != nullptr ? *clock : DefaultClock();
}

void SetClock(IClock* clock) {
  g_clock.store(clock, std::memory_order_release);
}

void Sleep(std::uint32_t ms) {
  Clock().SleepMs(ms);
}

}  // namespace platform
