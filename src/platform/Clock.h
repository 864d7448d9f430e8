#pragma once
// Time as the program sees it: every pause and every time-out goes through the
// process's clock, so that tests can run long scenarios in virtual time.

#include <cstdint>

namespace platform {

class IClock {
 public:
  virtual ~IClock() = default;
  // Pauses the calling thread for ms milliseconds.
  virtual void SleepMs(std::uint32_t ms) = 0;
  // Monotonic milliseconds since an arbitrary start.
  virtual std::uint64_t NowMs() = 0;
};

// The real clock. Once the program is shutting down (BeginShutdown) every pause,
// current or future, ends at once, and so does every pause of a worker thread that has
// been asked to stop, so that a worker finishes quickly.
class SteadyClock final : public IClock {
 public:
  void SleepMs(std::uint32_t ms) override;
  std::uint64_t NowMs() override;
};

// The clock every part of the program uses; the steady clock unless replaced.
IClock& Clock();
// Replaces the process's clock; nullptr restores the steady clock. The caller keeps
// ownership and keeps the clock alive while it is installed.
void SetClock(IClock* clock);

// Shorthand for Clock().SleepMs(ms), the program's Sleep.
void Sleep(std::uint32_t ms);

}  // namespace platform
