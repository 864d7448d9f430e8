#pragma once
// The About box: icon, product line, legal notice, OK.

#include "platform/window/Window.h"

class CAboutDlg : public afx::CDialogEx {
 public:
  CAboutDlg();
};
