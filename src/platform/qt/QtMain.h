#pragma once
// The program's start-up on Qt: the application, the dialog host, the application
// object's InitInstance.

namespace platform::qt {

int RunApplication(int argc, char** argv);

}  // namespace platform::qt
