/*
 * Declares the application object, whose InitInstance runs the main dialog to its end.
 */
#pragma once
// The application object.

#include "platform/window/App.h"

class COstrelApp : public afx::CWinApp {
 public:
  COstrelApp();
  afx::BOOL InitInstance() override;
};

extern COstrelApp theApp;
