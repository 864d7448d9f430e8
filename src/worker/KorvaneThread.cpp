/*
 * Carries one programming attempt from a suspended thread back to the window's idle state.
 * BeginKorvaneThread resets g_nRunState and hands over the view, Run picks a procedure by
 * g_nProgramMode, and the state left behind picks the closing status text in ReturnToIdle.
 * StopForExit ends a run from outside when the program exits.
 */
#include "worker/KorvaneThread.h"

#include "platform/Clock.h"
#include "platform/Shutdown.h"
#include "serial/PortOperations.h"

using afx::BOOL;

namespace {

constexpr std::uint32_t kRepaintMs = 1;

}  // namespace

void ReturnToIdle(IRunView& view, int runState) {
  switch (runState) {
    case kRunNone: view.ShowStatus(kTextPowerOn); break;
    case kRunFailed: view.ShowStatus(kTextCanceled); break;
    case kRunCompleted: view.ShowStatus(kTextCompleted); break;
    default: break;
  }
  g_nRunState = kRunNone;
  view.HideProgress();
  platform::Sleep(kRepaintMs);
  view.ShowRunning(false);
  view.AllowPortChoice(true);
  view.AllowStart(false);
}

BOOL CKorvaneThread::InitInstance() {
  return afx::TRUE;
}

int CKorvaneThread::ExitInstance() {
  return CWinThread::ExitInstance();
}

int CKorvaneThread::Run() {
  if (m_pDlg != nullptr) m_pDlg->ShowRunning(true);

  int runState = g_nRunState;
  if (runState == kRunNone && m_pDlg != nullptr) {
    switch (g_nProgramMode.load()) {
      case kModeBootloader: ProgramFromBootloader(); break;
      case kModeApplication: ProgramFromApplication(); break;
      // With kModeNone nothing is programmed: unless the state changes meanwhile, runState stays
      // kRunNone and ReturnToIdle shows kTextPowerOn.
      default: break;
    }
    // The procedure's return value is dropped; its outcome is read from g_nRunState.
    runState = g_nRunState;
  }

  // While the window closes, it is left alone.
  if (m_pDlg != nullptr && runState != kRunClosing) ReturnToIdle(*m_pDlg, runState);

  afx::AfxEndThread(0, afx::TRUE);
  return 0;
}

CKorvaneThread* BeginKorvaneThread(IRunView& view) {
  g_nRunState = kRunNone;
  auto* thread = afx::AfxBeginThread<CKorvaneThread>(afx::THREAD_PRIORITY_NORMAL, 0, afx::CREATE_SUSPENDED);
  if (thread == nullptr) {
    // kRunFailed only selects the kTextCanceled status here; g_nRunState itself ends at kRunNone.
    ReturnToIdle(view, kRunFailed);
    return nullptr;
  }
  thread->m_pDlg = &view;
  return thread;
}

bool IsKorvaneThreadRunning() {
  return platform::RunningThreadCount() > 0;
}

bool StopForExit(std::uint32_t waitMs) {
  // Begun before the port is closed: an open that a worker completes after the close
  // sees it and closes its port instead of storing it.
  platform::BeginShutdown();
  platform::RequestThreadsStop();
  CloseComPort();
  return platform::WaitForThreads(waitMs);
}
