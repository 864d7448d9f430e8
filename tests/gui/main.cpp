// The window tests run in a real QApplication, on the offscreen platform unless a
// display is asked for.

#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "ProgramResources.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // Qt's own event dispatcher instead of GLib's, which ThreadSanitizer cannot see into.
  setenv("QT_NO_GLIB", "1", 0);
  if (std::getenv("XDG_RUNTIME_DIR") == nullptr) {
    char dir[] = "/tmp/korvane-gui-XXXXXX";
    if (mkdtemp(dir) != nullptr) setenv("XDG_RUNTIME_DIR", dir, 0);
  }
  QApplication app(argc, argv);
  platform::qt::QtDialogHost host(guitest::kProgramResources);
  platform::SetDialogHost(&host);
  testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  platform::SetDialogHost(nullptr);
  return result;
}
