#pragma once
// The operations under way on a port's handle, for a close from another thread: the
// close wakes every waiting operation, lets no new one start, and waits until the last
// one has left before the handle is released.

#include <condition_variable>
#include <mutex>

namespace platform {

class PortUsers {
 public:
  // One operation on the handle. Once the port is closing, none starts (it converts
  // to false).
  class Use {
   public:
    explicit Use(PortUsers& users) : users_(users), active_(users.Enter()) {}
    ~Use() {
      if (active_) users_.Leave();
    }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    explicit operator bool() const { return active_; }

   private:
    PortUsers& users_;
    bool active_;
  };

  // The first call marks the port closing and calls wake(), which must end every wait
  // on the handle; once no operation is under way, the first call to get there calls
  // release() to free the handle. Both run under the lock, so no operation starts
  // meanwhile and two closes never release twice. Every call returns after release().
  template <typename Wake, typename Release>
  void Close(Wake wake, Release release) {
    std::unique_lock lock(mutex_);
    if (!closing_) {
      closing_ = true;
      wake();
    }
    idle_.wait(lock, [this] { return count_ == 0; });
    if (!released_) {
      released_ = true;
      release();
    }
  }

 private:
  bool Enter() {
    std::lock_guard lock(mutex_);
    if (closing_) return false;
    ++count_;
    return true;
  }
  void Leave() {
    std::lock_guard lock(mutex_);
    if (--count_ == 0) idle_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable idle_;
  int count_ = 0;
  bool closing_ = false;
  bool released_ = false;
};

}  // namespace platform
