#include "app/OstrelApp.h"

#include "ui/OstrelDlg.h"

COstrelApp theApp;

COstrelApp::COstrelApp() = default;

BOOL COstrelApp::InitInstance() {
  CWinApp::InitInstance();

  COstrelDlg dlg;
  m_pMainWnd = &dlg;
  dlg.DoModal();  // the result does not matter: nothing is saved
  m_pMainWnd = nullptr;
  return FALSE;
}
