#pragma once
// Worker threads in the framework's manner: a thread object that is created suspended,
// resumed, runs InitInstance and Run, and is deleted when its thread ends. Each runs
// on a std::jthread whose stop token ends the thread's pauses early.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <thread>

#include "platform/WinTypes.h"

namespace afx {

class CWinThread {
 public:
  CWinThread() = default;
  CWinThread(const CWinThread&) = delete;
  CWinThread& operator=(const CWinThread&) = delete;
  virtual ~CWinThread() = default;

  virtual BOOL InitInstance() { return FALSE; }
  virtual int Run() { return ExitInstance(); }
  virtual int ExitInstance() { return 0; }

  // Starts the thread; with CREATE_SUSPENDED it waits for ResumeThread before
  // InitInstance. Returns false when the system could not create it.
  bool CreateThread(DWORD createFlags);
  DWORD ResumeThread();

  // Delete the object when its thread ends.
  BOOL m_bAutoDelete = TRUE;

 private:
  friend void AfxEndThread(UINT exitCode, BOOL deleteObject);
  void ThreadMain(const std::stop_token& stop);

  std::mutex startMutex_;
  std::condition_variable startSignal_;
  bool resumed_ = false;
  bool deleteWhenEnded_ = false;
  std::uint64_t id_ = 0;
  std::jthread thread_;
};

// Creates a thread object of class T and its thread; nullptr when the thread could
// not be created. Priority and stack size are taken as the system's defaults.
template <class T>
T* AfxBeginThread(int /*priority*/ = THREAD_PRIORITY_NORMAL, UINT /*stackSize*/ = 0, DWORD createFlags = 0) {
  auto* thread = new T();
  if (!thread->CreateThread(createFlags)) {
    delete thread;
    return nullptr;
  }
  return thread;
}

// Ends the calling worker thread as soon as its Run returns, which the caller does
// right after: the thread is asked to stop (its pauses end at once) and, with
// deleteObject, its object is deleted (as m_bAutoDelete asks for anyway).
void AfxEndThread(UINT exitCode, BOOL deleteObject = TRUE);

}  // namespace afx

namespace platform {

// Number of worker threads that have been created and not yet ended.
int RunningThreadCount();
// Waits up to ms milliseconds of real time for every worker thread to end.
bool WaitForThreads(std::uint64_t ms);
// Asks every running worker thread to stop.
void RequestThreadsStop();
// The calling worker thread's stop token; a token that never stops on other threads.
std::stop_token CurrentStopToken();

}  // namespace platform
