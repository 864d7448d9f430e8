// The program's entry point on Windows: the Win32 dialog host runs the application
// object. Linked as a GUI program (no console).

#include "Resources.h"
#include "platform/win32/Win32DialogHost.h"

int main() {
  return platform::win32::RunApplication(platform::win32::Win32Resources{res::FindDialog});
}
