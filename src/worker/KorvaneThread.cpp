#include "worker/KorvaneThread.h"

#include "app/Catalogue.h"
#include "device/Identify.h"
#include "platform/Clock.h"
#include "platform/Shutdown.h"
#include "serial/ComPort.h"

std::atomic<int> g_nRunState{kRunNone};

namespace {

constexpr int kIdExit = 1;
constexpr int kIdComPort = 1001;
constexpr int kIdStart = 1004;
constexpr int kIdProgress = 1005;
constexpr int kIdStatus = 1006;

constexpr int kTextPowerOn = 1;
constexpr int kTextExit = 5;
constexpr int kTextAbort = 6;
constexpr int kTextCanceled = 22;
constexpr int kTextCompleted = 48;

constexpr std::uint8_t kModeBootloader = 1;
constexpr std::uint8_t kModeApplication = 2;

// The idle state of the window after an attempt, with the status text of its outcome.
void ReturnToIdle(CWnd* dlg, int runState) {
  switch (runState) {
    case kRunNone: dlg->SetDlgItemText(kIdStatus, Text(kTextPowerOn)); break;
    case kRunFailed: dlg->SetDlgItemText(kIdStatus, Text(kTextCanceled)); break;
    case kRunCompleted: dlg->SetDlgItemText(kIdStatus, Text(kTextCompleted)); break;
    default: break;
  }
  g_nRunState = kRunNone;
  dlg->ProgressSetPos(kIdProgress, 0);
  dlg->ShowDlgItem(kIdProgress, SW_HIDE);
  dlg->EnableDlgItem(kIdProgress, FALSE);
  dlg->UpdateWindow();
  platform::Sleep(1);
  dlg->SetDlgItemText(kIdExit, Text(kTextExit));
  dlg->EnableDlgItem(kIdExit, TRUE);
  dlg->EnableDlgItem(kIdComPort, TRUE);
  dlg->EnableDlgItem(kIdStart, FALSE);
  dlg->UpdateWindow();
}

}  // namespace

BOOL CKorvaneThread::InitInstance() { return TRUE; }

int CKorvaneThread::ExitInstance() { return CWinThread::ExitInstance(); }

int CKorvaneThread::Run() {
  if (m_pDlg != nullptr) {
    m_pDlg->SetDlgItemText(kIdExit, Text(kTextAbort));
    m_pDlg->EnableDlgItem(kIdExit, FALSE);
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
  dlg->EnableDlgItem(kIdStart, FALSE);
  dlg->ShowDlgItem(kIdProgress, SW_SHOWNORMAL);
  // No second connection check may take the port while the worker runs; the end of
  // the run enables the list again.
  dlg->EnableDlgItem(kIdComPort, FALSE);
  g_nRunState = kRunNone;

  auto* thread = AfxBeginThread<CKorvaneThread>(THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
  if (thread == nullptr) {
    ReturnToIdle(dlg, kRunFailed);
    return nullptr;
  }
  thread->m_pDlg = dlg;
  return thread;
}

bool IsKorvaneThreadRunning() { return platform::RunningThreadCount() > 0; }

bool StopForExit(std::uint32_t waitMs) {
  platform::BeginShutdown();
  CloseComPort();
  return platform::WaitForThreads(waitMs);
}
