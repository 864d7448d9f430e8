#pragma once
// The About box: icon, product line, legal notice, OK.

#include "platform/Window.h"

class CAboutDlg : public CDialogEx {
 public:
  CAboutDlg();
};
