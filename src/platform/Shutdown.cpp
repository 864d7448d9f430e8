#include "platform/Shutdown.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace platform {
namespace {

struct ShutdownState {
  std::mutex mutex;
  std::condition_variable changed;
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

bool WaitForShutdown(std::uint64_t ms) {
  auto& s = State();
  std::unique_lock lock(s.mutex);
  return s.changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return s.closing; });
}

void ResetShutdown() {
  auto& s = State();
  std::lock_guard lock(s.mutex);
  s.closing = false;
}

}  // namespace platform
