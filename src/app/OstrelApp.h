#pragma once
// The application object.

#include "platform/App.h"

class COstrelApp : public CWinApp {
 public:
  COstrelApp();
  BOOL InitInstance() override;
};

extern COstrelApp theApp;
