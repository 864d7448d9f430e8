#pragma once
// Carries calls from any thread over to a window's thread and waits for their answer,
// as a window system does with a message sent to another thread's window. A host gives
// it a way to wake the window's thread (post a message to its queue); the window's
// thread then runs the waiting call (RunPending).
//
// Once the window has gone (Detach), calls return at once with the caller's fallback,
// waiting callers are released, and no wake-up is ever posted to a window that is
// being destroyed: the check and the post happen under the lock that Detach takes. The
// host detaches the window before it is destroyed.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

namespace platform {

class CallBridge {
 public:
  // Asks the window's thread to call RunPending() soon; false when it cannot. Called
  // under the bridge's lock: it may post, never wait.
  using Wake = std::function<bool()>;

  // On the window's thread.
  explicit CallBridge(Wake wake) : wake_(std::move(wake)), windowThread_(std::this_thread::get_id()) {}
  CallBridge(const CallBridge&) = delete;
  CallBridge& operator=(const CallBridge&) = delete;

  // On the window's thread, before the window is destroyed. Calls not yet carried out
  // are dropped; their callers return with their fallback.
  void Detach() {
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard lock(mutex_);
      detached_ = true;
      dropped.swap(pending_);
    }
    changed_.notify_all();
  }

  // On the window's thread, for each wake-up: carries out the oldest waiting call. One
  // call per wake-up keeps each call in its place among the window's other messages.
  void RunPending() {
    std::function<void()> call;
    {
      std::lock_guard lock(mutex_);
      if (detached_ || pending_.empty()) return;
      call = std::move(pending_.front());
      pending_.pop_front();
    }
    call();
  }

  bool IsWindowThread() const { return std::this_thread::get_id() == windowThread_; }

  template <typename F, typename R = std::invoke_result_t<F>>
  R Call(F f, R whenGone = R()) {
    if (IsWindowThread()) return IsGone() ? whenGone : f();

    // The answer lives apart from the caller's frame: a caller released by Detach
    // returns while its call may still be running on the window's thread.
    struct Outcome {
      bool done = false;
      std::optional<R> value;
    };
    auto outcome = std::make_shared<Outcome>();
    std::unique_lock lock(mutex_);
    if (detached_) return whenGone;
    pending_.emplace_back([this, f = std::move(f), outcome]() mutable {
      std::optional<R> value(f());
      {
        std::lock_guard doneLock(mutex_);
        outcome->value = std::move(value);
        outcome->done = true;
      }
      changed_.notify_all();
    });
    if (!wake_()) {
      pending_.pop_back();
      return whenGone;
    }
    changed_.wait(lock, [&] { return outcome->done || detached_; });
    return outcome->done ? std::move(*outcome->value) : whenGone;
  }

  template <typename F>
  void Do(F f) {
    Call(
        [f = std::move(f)]() mutable {
          f();
          return true;
        },
        false);
  }

 private:
  bool IsGone() const {
    std::lock_guard lock(mutex_);
    return detached_;
  }

  Wake wake_;
  const std::thread::id windowThread_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> pending_;
  bool detached_ = false;
};

}  // namespace platform
