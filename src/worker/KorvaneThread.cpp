#include "worker/KorvaneThread.h"

#include "app/Catalogue.h"
#include "device/Identify.h"
#include "platform/Clock.h"
#include "platform/Shutdown.h"
#include "resource.h"
#include "serial/ComPort.h"

std::atomic<int> g_nRunState{kRunNone};

namespace {

// The idle state of the window after an attempt, with the status text of its outcome.
void ReturnToIdle(CWnd* dlg, int runState) {
  switch (runState) {
    case kRunNone: dlg->SetDlgItemText(IDC_STATUS, Text(kTextPowerOn)); break;
    case kRunFailed: dlg->SetDlgItemText(IDC_STATUS, Text(kTextCanceled)); break;
    case kRunCompleted: dlg->SetDlgItemText(IDC_STATUS, Text(kTextCompleted)); break;
    default: break;
  }
  g_nRunState = kRunNone;
  dlg->ProgressSetPos(IDC_PROGRESS, 0);
  dlg->ShowDlgItem(IDC_PROGRESS, SW_HIDE);
  dlg->EnableDlgItem(IDC_PROGRESS, FALSE);
  dlg->UpdateWindow();
  platform::Sleep(1);
  dlg->SetDlgItemText(IDOK, Text(kTextExit));
  dlg->EnableDlgItem(IDOK, TRUE);
  dlg->EnableDlgItem(IDC_COMPORT, TRUE);
  dlg->EnableDlgItem(IDC_START, FALSE);
  dlg->UpdateWindow();
}

}  // namespace

BOOL CKorvaneThread::InitInstance() {
  return TRUE;
}

int CKorvaneThread::ExitInstance() {
  return CWinThread::ExitInstance();
}

int CKorvaneThread::Run() {
  if (m_pDlg != nullptr) {
    m_pDlg->SetDlgItemText(IDOK, Text(kTextAbort));
    m_pDlg->EnableDlgItem(IDOK, FALSE);
  }

  int runState = g_nRunState;
  if (runState == kRunNone) {
    switch (g_nProgramMode.load()) {
      case kModeBootloader: ProgramFromBootloader(); break;
      case kModeApplication: ProgramFromApplication(); break;
      default: break;
    }
    runState = g_nRunState;
  }

  // While the window closes, it is left alone.
  if (m_pDlg != nullptr && runState != kRunClosing) ReturnToIdle(m_pDlg, runState);

  AfxEndThread(0, TRUE);
}

CKorvaneThread* BeginKorvaneThread(CWnd* dlg) {
  dlg->EnableDlgItem(IDC_START, FALSE);
  dlg->ShowDlgItem(IDC_PROGRESS, SW_SHOWNORMAL);
  // No second connection check may take the port while the worker runs; the end of
  // the run enables the list again.
  dlg->EnableDlgItem(IDC_COMPORT, FALSE);
  g_nRunState = kRunNone;

  auto* thread = AfxBeginThread<CKorvaneThread>(THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
  if (thread == nullptr) {
    ReturnToIdle(dlg, kRunFailed);
    return nullptr;
  }
  thread->m_pDlg = dlg;
  return thread;
}

bool IsKorvaneThreadRunning() {
  return platform::RunningThreadCount() > 0;
}

bool StopForExit(std::uint32_t waitMs) {
  platform::BeginShutdown();
  CloseComPort();
  return platform::WaitForThreads(waitMs);
}
