#pragma once
// The worker thread of one programming attempt.

#include <atomic>
#include <cstdint>

#include "platform/Thread.h"
#include "platform/Window.h"

// 0 no outcome yet, 1 window closing, 2 attempt failed or abort asked, 3 completed.
extern std::atomic<int> g_nRunState;

inline constexpr int kRunNone = 0;
inline constexpr int kRunClosing = 1;
inline constexpr int kRunFailed = 2;
inline constexpr int kRunCompleted = 3;

class CKorvaneThread : public CWinThread {
 public:
  BOOL InitInstance() override;
  int Run() override;
  int ExitInstance() override;

  // The two programming procedures; 1 completed, 0 failed. They leave g_nRunState at 3 or 2.
  int ProgramFromBootloader();
  int ProgramFromApplication();

  // The main window; not owned. Set by the starter before the thread runs.
  CWnd* m_pDlg = nullptr;
};

// The start sequence on the window's thread, up to the resume: START disabled, the
// port list disabled while the worker runs, progress bar shown, g_nRunState 0, the
// worker created suspended and given the window. The caller resumes it. nullptr when
// the thread could not be created (the window is then back in its idle state).
CKorvaneThread* BeginKorvaneThread(CWnd* dlg);

// True while a worker thread of this process has not ended.
bool IsKorvaneThreadRunning();

// When the main window has ended: ends every pause at once, refuses further opens,
// closes the port and waits up to waitMs for a running worker, which then finds the
// window gone and touches nothing. False when a worker is still running.
bool StopForExit(std::uint32_t waitMs);
