#include "cli/system/StopRequest.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace cli {
namespace {

struct StopState {
  std::mutex mutex;
  std::condition_variable requested;
  bool stop = false;
  bool hold = false;
};

// Never destroyed: the thread that waits for signals is still there while the process
// ends, and a signal then must find the state whole.
StopState& State() {
  static StopState* const state = new StopState;
  return *state;
}

}  // namespace

void RequestStop() {
  StopState& s = State();
  {
    std::lock_guard lock(s.mutex);
    s.stop = true;
  }
  s.requested.notify_all();
}

bool StopRequested() {
  StopState& s = State();
  std::lock_guard lock(s.mutex);
  return s.stop;
}

void RequestHold() {
  StopState& s = State();
  {
    std::lock_guard lock(s.mutex);
    s.hold = true;
  }
  s.requested.notify_all();
}

bool HoldRequested() {
  StopState& s = State();
  std::lock_guard lock(s.mutex);
  return s.hold;
}

void TakeStationInput(std::string_view piece, std::string& pending) {
  // Nothing but short lines is sent; a line without an end is not kept beyond this.
  constexpr std::size_t kLongestLine = 256;
  for (const char c : piece) {
    if (c == '\n') {
      if (!pending.empty() && pending.back() == '\r') pending.pop_back();
      if (pending == kHoldLine) RequestHold();
      pending.clear();
    } else if (pending.size() < kLongestLine) {
      pending += c;
    }
  }
}

bool WaitForStopRequest(std::uint32_t timeoutMs) {
  StopState& s = State();
  std::unique_lock lock(s.mutex);
  return s.requested.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return s.stop; });
}

}  // namespace cli
