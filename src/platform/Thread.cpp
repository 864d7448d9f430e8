#include "platform/Thread.h"

#include <chrono>
#include <system_error>
#include <thread>

namespace {

// Thrown by AfxEndThread and caught where the thread began.
struct ThreadExit {
  UINT exitCode;
  BOOL deleteObject;
};

struct Registry {
  std::mutex mutex;
  std::condition_variable allEnded;
  int running = 0;
};

Registry& Threads() {
  static Registry registry;
  return registry;
}

}  // namespace

bool CWinThread::CreateThread(DWORD createFlags) {
  resumed_ = (createFlags & CREATE_SUSPENDED) == 0;
  auto& reg = Threads();
  {
    std::lock_guard lock(reg.mutex);
    ++reg.running;
  }
  try {
    std::thread(&CWinThread::ThreadMain, this).detach();
  } catch (const std::system_error&) {
    std::lock_guard lock(reg.mutex);
    --reg.running;
    return false;
  }
  return true;
}

DWORD CWinThread::ResumeThread() {
  // Notified under the lock: once the thread runs it may end and delete this object,
  // and it cannot get past the lock before this call has left it.
  std::lock_guard lock(startMutex_);
  if (resumed_) return 0;
  resumed_ = true;
  startSignal_.notify_all();
  return 1;
}

void CWinThread::ThreadMain() {
  {
    std::unique_lock lock(startMutex_);
    startSignal_.wait(lock, [this] { return resumed_; });
  }
  bool deleteObject = m_bAutoDelete != FALSE;
  try {
    if (InitInstance()) Run();
    ExitInstance();
  } catch (const ThreadExit& exit) {
    deleteObject = deleteObject || exit.deleteObject != FALSE;
  }
  if (deleteObject) delete this;

  auto& reg = Threads();
  std::lock_guard lock(reg.mutex);
  --reg.running;
  reg.allEnded.notify_all();
}

void AfxEndThread(UINT exitCode, BOOL deleteObject) {
  throw ThreadExit{exitCode, deleteObject};
}

namespace platform {

int RunningThreadCount() {
  auto& reg = Threads();
  std::lock_guard lock(reg.mutex);
  return reg.running;
}

bool WaitForThreads(std::uint64_t ms) {
  auto& reg = Threads();
  std::unique_lock lock(reg.mutex);
  return reg.allEnded.wait_for(lock, std::chrono::milliseconds(ms), [&] { return reg.running == 0; });
}

}  // namespace platform
