#pragma once
// Virtual time: a pause advances the clock at once. Installs itself as the process's
// clock for its lifetime.

#include <atomic>
#include <cstdint>

#include "Trace.h"
#include "platform/Clock.h"

namespace fakes {

class VirtualClock final : public platform::IClock {
 public:
  explicit VirtualClock(Trace* trace = nullptr);
  ~VirtualClock() override;
  VirtualClock(const VirtualClock&) = delete;
  VirtualClock& operator=(const VirtualClock&) = delete;

  void SleepMs(std::uint32_t ms) override;
  std::uint64_t NowMs() override { return now_.load(); }

  void Advance(std::uint64_t ms) { now_ += ms; }
  // Moves the clock forward to t (never back).
  void AdvanceTo(std::uint64_t t);
  // Sum of all pauses taken through SleepMs.
  std::uint64_t SleptMs() const { return slept_.load(); }

 private:
  std::atomic<std::uint64_t> now_{0};
  std::atomic<std::uint64_t> slept_{0};
  Trace* trace_;
};

}  // namespace fakes
