#include "app/OstrelApp.h"

#include <cstdlib>

#include "ui/OstrelDlg.h"
#include "worker/KorvaneThread.h"

COstrelApp theApp;

COstrelApp::COstrelApp() = default;

afx::BOOL COstrelApp::InitInstance() {
  CWinApp::InitInstance();

  COstrelDlg dlg;
  m_pMainWnd = &dlg;
  dlg.DoModal();  // the result does not matter: nothing is saved
  m_pMainWnd = nullptr;

  // A worker still running must not outlive the window it reports to.
  constexpr std::uint32_t kWorkerGraceMs = 1000;
  if (!StopForExit(kWorkerGraceMs)) std::_Exit(0);
  return afx::FALSE;
}
