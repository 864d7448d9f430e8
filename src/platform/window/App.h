#pragma once
// The application object: one static instance per program, whose InitInstance the
// platform's start-up calls once.

#include "platform/window/Window.h"

namespace afx {

class CWinApp {
 public:
  CWinApp();
  CWinApp(const CWinApp&) = delete;
  CWinApp& operator=(const CWinApp&) = delete;
  virtual ~CWinApp();

  // Returns FALSE to end the program when it returns.
  virtual BOOL InitInstance() { return FALSE; }

  CWnd* m_pMainWnd = nullptr;
};

CWinApp* AfxGetApp();

}  // namespace afx
