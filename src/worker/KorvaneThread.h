#pragma once
// The worker thread of one programming attempt.

#include "platform/Thread.h"
#include "run/ProgramState.h"
#include "run/RunView.h"
#include "worker/RunBounds.h"

class CKorvaneThread : public afx::CWinThread {
 public:
  afx::BOOL InitInstance() override;
  int Run() override;
  int ExitInstance() override;

  // The two programming procedures; 1 completed, 0 failed. They leave g_nRunState at 3 or 2.
  int ProgramFromBootloader();
  int ProgramFromApplication();

  // Where the attempt is shown: the main window. Not owned. Set by the starter before
  // the thread runs.
  IRunView* m_pDlg = nullptr;
};

// The worker's part of the start sequence, on the window's thread: g_nRunState 0, the
// worker created suspended and given the view. The caller resumes it. nullptr when the
// thread could not be created (the view is then back in its idle state).
CKorvaneThread* BeginKorvaneThread(IRunView& view);

// The view's idle state after an attempt, with the status text of its outcome.
void ReturnToIdle(IRunView& view, int runState);

// True while a worker thread of this process has not ended.
bool IsKorvaneThreadRunning();

// When the main window has ended: ends every pause at once, refuses further opens,
// closes the port and waits up to waitMs for a running worker, which then finds the
// window gone and touches nothing. False when a worker is still running.
bool StopForExit(std::uint32_t waitMs);
