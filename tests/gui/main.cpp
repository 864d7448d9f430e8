// The window tests run in a real QApplication, on the offscreen platform unless a
// display is asked for.

#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "ProgramResources.h"
#include "TempDir.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // Qt's own event dispatcher instead of GLib's, which ThreadSanitizer cannot see into.
  setenv("QT_NO_GLIB", "1", 0);
  std::optional<fakes::ScopedTempDir> runtimeDir;
  if (std::getenv("XDG_RUNTIME_DIR") == nullptr) {
    runtimeDir.emplace("korvane-gui");
    // Qt wants the runtime directory to be the user's alone.
    std::filesystem::permissions(runtimeDir->Path(), std::filesystem::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", runtimeDir->Path().c_str(), 0);
  }
  QApplication app(argc, argv);
  platform::qt::QtDialogHost host(guitest::kProgramResources);
  platform::SetDialogHost(&host);
  testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  platform::SetDialogHost(nullptr);
  return result;
}
