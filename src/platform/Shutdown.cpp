/*
 * Keeps one closing flag under a mutex and wakes the threads pausing in WaitForShutdown when it is
 * set. The flag stays set until ResetShutdown, so later pauses end at once too.
 */
#include "platform/Shutdown.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace platform {
namespace {

struct ShutdownState {
  std::mutex mutex;
  // The _any kind, since std::condition_variable has no wait that takes a stop token.
  std::condition_variable_any changed;
  bool closing = false;
};

ShutdownState& State() {
  static ShutdownState state;
  return state;
}

}  // namespace

void BeginShutdown() {
  auto& s = State();
  {
    std::lock_guard lock(s.mutex);
    s.closing = true;
  }
  s.changed.notify_all();
}

bool IsShuttingDown() {
  auto& s = State();
  std::lock_guard lock(s.mutex);
  return s.closing;
}

bool WaitForShutdown(std::uint64_t ms, std::stop_token stop) {
  auto& s = State();
  std::unique_lock lock(s.mutex);
  s.changed.wait_for(lock, std::move(stop), std::chrono::milliseconds(ms), [&] { return s.closing; });
  // Reads the flag again, so a time-out or a stop request alone gives false.
  return s.closing;
}

void ResetShutdown() {
  auto& s = State();
  std::lock_guard lock(s.mutex);
  s.closing = false;
}

}  // namespace platform
