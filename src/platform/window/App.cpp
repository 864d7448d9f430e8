/*
 * Gives access to the most recently constructed application object until it is destroyed.
 */
#include "platform/window/App.h"

namespace afx {
namespace {
CWinApp* g_app = nullptr;
}

CWinApp::CWinApp() {
  g_app = this;
}
CWinApp::~CWinApp() {
  if (g_app == this) g_app = nullptr;
}

CWinApp* AfxGetApp() {
  return g_app;
}

}  // namespace afx
