#pragma once
// The program's start-up on Qt: the application, the dialog host, the application
// object's InitInstance.

#include "platform/qt/QtDialogHost.h"

namespace platform::qt {

// desktopFileName names the program's desktop entry; mainIcon is the application's icon.
int RunApplication(int argc, char** argv, const QtResources& resources, const char* desktopFileName, int mainIcon);

}  // namespace platform::qt
