/*
 * Runs InitInstance between setting up and withdrawing the dialog host, which is a local object;
 * no event loop is started here, as modal dialogs bring their own.
 */
#include "platform/qt/QtMain.h"

#include <QApplication>

#include "platform/window/App.h"

namespace platform::qt {

int RunApplication(int argc, char** argv, const QtResources& resources, const char* desktopFileName, int mainIcon) {
  QApplication app(argc, argv);
  QApplication::setDesktopFileName(QString::fromUtf8(desktopFileName));
  QApplication::setWindowIcon(resources.Icon(mainIcon));

  QtDialogHost host(resources);
  SetDialogHost(&host);
  if (afx::CWinApp* theApp = afx::AfxGetApp()) theApp->InitInstance();
  SetDialogHost(nullptr);
  return 0;
}

}  // namespace platform::qt
