#pragma once
// Carries calls from any thread over to the window's thread and waits for their answer.
// Once the window has gone (Detach), calls return at once with the caller's fallback,
// and no call is ever posted to a window that is being destroyed: the check and the post
// happen under the lock that Detach takes. The window is detached before it is destroyed.

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QWidget>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

namespace platform::qt {

class CallBridge {
 public:
  explicit CallBridge(QWidget* window) : shared_(std::make_shared<Shared>()) { shared_->window = window; }

  // On the window's thread, before the window is destroyed.
  void Detach() {
    {
      std::lock_guard lock(shared_->mutex);
      shared_->detached = true;
    }
    shared_->changed.notify_all();
  }

  template <typename F, typename R = std::invoke_result_t<F>>
  R Call(F f, R whenGone = R()) {
    if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
      if (IsGone()) return whenGone;
      return f();
    }
    struct Outcome {
      bool done = false;
      std::optional<R> value;
    };
    auto outcome = std::make_shared<Outcome>();
    auto shared = shared_;
    std::unique_lock lock(shared->mutex);
    if (shared->detached) return whenGone;
    QMetaObject::invokeMethod(
        shared->window,
        [f, outcome, shared] {
          bool run;
          {
            std::lock_guard runLock(shared->mutex);
            run = !shared->detached;
          }
          std::optional<R> value;
          if (run) value = f();
          {
            std::lock_guard doneLock(shared->mutex);
            outcome->value = std::move(value);
            outcome->done = true;
          }
          shared->changed.notify_all();
        },
        Qt::QueuedConnection);
    shared->changed.wait(lock, [&] { return outcome->done || shared->detached; });
    return outcome->value ? *outcome->value : whenGone;
  }

  template <typename F>
  void Do(F f) {
    Call(
        [f] {
          f();
          return true;
        },
        false);
  }

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    bool detached = false;
    QWidget* window = nullptr;
  };

  bool IsGone() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->detached;
  }

  std::shared_ptr<Shared> shared_;
};

}  // namespace platform::qt
