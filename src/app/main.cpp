// The program's entry point: the platform's start-up runs the application object.

#include "Resources.h"
#include "platform/qt/QtMain.h"
#include "resource.h"

int main(int argc, char** argv) {
  const platform::qt::QtResources resources{res::FindDialog, res::IconXpm};
  return platform::qt::RunApplication(argc, argv, resources, "quendralovix-korvane", IDR_MAINFRAME);
}
