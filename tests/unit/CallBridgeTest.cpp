// The bridge that carries a worker's window calls over to the window's thread: each
// call runs there and its caller waits for the answer; once the window has gone, calls
// return at once and waiting callers are released, and no dropped call runs later.
// The window's thread here is a loop of the test's own that works off its wake-ups
// only when the test says so, so that every order of events is the test's choice.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/window/CallBridge.h"

namespace {

using platform::CallBridge;

// A window's thread: runs what the test hands it, and counts the wake-ups it was sent.
class WindowThread {
 public:
  WindowThread() {
    thread_ = std::thread([this] { Loop(); });
    // The bridge belongs to the window's thread.
    OnWindowThread([this] {
      bridge_ = std::make_unique<CallBridge>([this] {
        if (refuseWakes_) return false;
        std::lock_guard lock(mutex_);
        ++wakes_;
        changed_.notify_all();
        return true;
      });
    });
  }
  ~WindowThread() {
    OnWindowThread([this] { bridge_.reset(); });
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  CallBridge& Bridge() { return *bridge_; }
  std::thread::id Id() const { return thread_.get_id(); }

  // Runs work on the window's thread and waits for it.
  void OnWindowThread(std::function<void()> work) {
    std::promise<void> done;
    {
      std::lock_guard lock(mutex_);
      work_ = [&] {
        work();
        done.set_value();
      };
    }
    changed_.notify_all();
    done.get_future().wait();
  }
  // The window's message loop takes one wake-up.
  void Pump() {
    OnWindowThread([this] { bridge_->RunPending(); });
  }
  void WaitForWakes(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return wakes_ >= count; });
  }
  int Wakes() {
    std::lock_guard lock(mutex_);
    return wakes_;
  }
  void RefuseWakes() { refuseWakes_ = true; }

 private:
  void Loop() {
    for (;;) {
      std::function<void()> work;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stop_ || work_; });
        if (!work_) return;
        work.swap(work_);
      }
      work();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<void()> work_;
  bool stop_ = false;
  int wakes_ = 0;
  std::atomic<bool> refuseWakes_{false};
  std::unique_ptr<CallBridge> bridge_;
  std::thread thread_;
};

TEST(CallBridge, AWorkersCallRunsOnTheWindowsThreadAndTheWorkerWaitsForItsAnswer) {
  WindowThread window;
  std::atomic<bool> answered{false};
  std::thread::id ranOn;
  std::thread worker([&] {
    const int answer = window.Bridge().Call([&] {
      ranOn = std::this_thread::get_id();
      return 42;
    });
    EXPECT_EQ(answer, 42);
    answered = true;
  });
  window.WaitForWakes(1);
  // The window's thread has not taken its messages yet: the worker still waits.
  EXPECT_FALSE(answered.load());
  window.Pump();
  worker.join();
  EXPECT_TRUE(answered.load());
  EXPECT_EQ(ranOn, window.Id());
}

// Each wake-up carries out one call, the oldest: a call keeps its place among the
// messages posted to the window before and after its own wake-up.
TEST(CallBridge, EachWakeUpCarriesOutTheOldestWaitingCall) {
  WindowThread window;
  std::vector<int> ran;
  std::thread first([&] { window.Bridge().Do([&] { ran.push_back(1); }); });
  window.WaitForWakes(1);
  std::thread second([&] { window.Bridge().Do([&] { ran.push_back(2); }); });
  window.WaitForWakes(2);
  window.Pump();
  first.join();
  window.OnWindowThread([&] { EXPECT_EQ(ran, std::vector<int>{1}); });
  window.Pump();
  second.join();
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

TEST(CallBridge, OnTheWindowsThreadACallRunsAtOnceWithoutAWakeUp) {
  WindowThread window;
  window.OnWindowThread([&] { EXPECT_EQ(window.Bridge().Call([] { return 7; }), 7); });
  EXPECT_EQ(window.Wakes(), 0);
}

TEST(CallBridge, TheWindowsEndReleasesAWaitingWorkerAndItsCallNeverRuns) {
  WindowThread window;
  std::atomic<bool> ran{false};
  std::future<int> answer = std::async(std::launch::async, [&] {
    return window.Bridge().Call(
        [&] {
          ran = true;
          return 1;
        },
        -1);
  });
  window.WaitForWakes(1);
  window.OnWindowThread([&] { window.Bridge().Detach(); });
  EXPECT_EQ(answer.get(), -1);
  window.Pump();  // the wake-up arrives after the end
  EXPECT_FALSE(ran.load());
}

TEST(CallBridge, AfterTheWindowsEndCallsReturnTheirFallbackAtOnce) {
  WindowThread window;
  window.OnWindowThread([&] { window.Bridge().Detach(); });
  bool ran = false;
  std::thread worker([&] {
    EXPECT_EQ(window.Bridge().Call([&] { return std::string("text"); }, std::string("gone")), "gone");
    window.Bridge().Do([&] { ran = true; });
  });
  worker.join();
  window.OnWindowThread([&] { EXPECT_EQ(window.Bridge().Call([] { return 1; }, 0), 0); });
  EXPECT_FALSE(ran);
  EXPECT_EQ(window.Wakes(), 0);
}

TEST(CallBridge, AWakeUpThatCannotBePostedGivesTheFallbackAndLeavesNothingBehind) {
  WindowThread window;
  window.RefuseWakes();
  bool ran = false;
  std::thread worker([&] {
    EXPECT_EQ(window.Bridge().Call(
                  [&] {
                    ran = true;
                    return 1;
                  },
                  -1),
              -1);
  });
  worker.join();
  window.Pump();
  EXPECT_FALSE(ran);
}

// A call that opens a modal loop of its own (a message box) takes further calls in
// that loop, as a window system does.
TEST(CallBridge, CallsArriveWhileAnEarlierCallRunsAModalLoop) {
  WindowThread window;
  std::vector<int> order;
  std::thread second;
  std::thread first([&] {
    window.Bridge().Do([&] {
      order.push_back(1);
      second = std::thread([&] { window.Bridge().Do([&] { order.push_back(2); }); });
      window.WaitForWakes(2);
      window.Bridge().RunPending();  // the modal loop's messages
      order.push_back(3);
    });
  });
  window.WaitForWakes(1);
  window.Pump();
  first.join();
  second.join();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

}  // namespace
