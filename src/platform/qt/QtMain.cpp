#include "platform/qt/QtMain.h"

#include <QApplication>

#include "platform/App.h"
#include "platform/qt/QtDialogHost.h"
#include "resource.h"

namespace platform::qt {

int RunApplication(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setDesktopFileName(QStringLiteral("quendralovix-korvane"));
  QApplication::setWindowIcon(IconFromResource(IDR_MAINFRAME));

  QtDialogHost host;
  SetDialogHost(&host);
  if (CWinApp* theApp = AfxGetApp()) theApp->InitInstance();
  SetDialogHost(nullptr);
  return 0;
}

}  // namespace platform::qt
