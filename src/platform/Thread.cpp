#include "platform/Thread.h"

#include <chrono>
#include <system_error>
#include <utility>
#include <vector>

namespace {

struct Registry {
  std::mutex mutex;
  std::condition_variable allEnded;
  // One entry per thread that has been created and not yet ended, by a number of its
  // own: an ended thread's object may be gone and its address taken again.
  std::vector<std::pair<std::uint64_t, std::stop_source>> running;
  std::uint64_t nextId = 1;
};

Registry& Threads() {
  static Registry registry;
  return registry;
}

// Thread-locals stay trivially destructible: with mingw-w64 a thread-local's destructor
// runs at thread exit after its storage has been freed. The token lives in
// ThreadMain's frame for as long as the thread runs.
thread_local afx::CWinThread* t_current = nullptr;
thread_local const std::stop_token* t_stopToken = nullptr;

}  // namespace

namespace afx {

bool CWinThread::CreateThread(DWORD createFlags) {
  // The new thread waits for this lock before it does anything, so thread_ is set and
  // registered before it can run, end or delete this object.
  std::lock_guard start(startMutex_);
  resumed_ = (createFlags & CREATE_SUSPENDED) == 0;
  try {
    thread_ = std::jthread([this](const std::stop_token& stop) { ThreadMain(stop); });
  } catch (const std::system_error&) {
    return false;
  }
  auto& reg = Threads();
  std::lock_guard lock(reg.mutex);
  id_ = reg.nextId++;
  reg.running.emplace_back(id_, thread_.get_stop_source());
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

void CWinThread::ThreadMain(const std::stop_token& stop) {
  {
    std::unique_lock lock(startMutex_);
    startSignal_.wait(lock, [this] { return resumed_; });
  }
  const std::uint64_t id = id_;
  t_current = this;
  t_stopToken = &stop;
  if (InitInstance()) {
    Run();
  } else {
    ExitInstance();
  }
  t_current = nullptr;
  t_stopToken = nullptr;

  if (m_bAutoDelete != FALSE || deleteWhenEnded_) {
    // A thread cannot wait for itself: the object goes, the thread runs out on its own.
    thread_.detach();
    delete this;
  }

  auto& reg = Threads();
  std::lock_guard lock(reg.mutex);
  std::erase_if(reg.running, [id](const auto& entry) { return entry.first == id; });
  reg.allEnded.notify_all();
}

void AfxEndThread(UINT /*exitCode*/, BOOL deleteObject) {
  CWinThread* current = t_current;
  if (current == nullptr) return;
  current->deleteWhenEnded_ = deleteObject != FALSE;
  current->thread_.request_stop();
}

}  // namespace afx

namespace platform {

int RunningThreadCount() {
  auto& reg = Threads();
  std::lock_guard lock(reg.mutex);
  return static_cast<int>(reg.running.size());
}

bool WaitForThreads(std::uint64_t ms) {
  auto& reg = Threads();
  std::unique_lock lock(reg.mutex);
  return reg.allEnded.wait_for(lock, std::chrono::milliseconds(ms), [&] { return reg.running.empty(); });
}

void RequestThreadsStop() {
  auto& reg = Threads();
  std::lock_guard lock(reg.mutex);
  for (auto& entry : reg.running) entry.second.request_stop();
}

std::stop_token CurrentStopToken() {
  return t_stopToken != nullptr ? *t_stopToken : std::stop_token{};
}

}  // namespace platform
