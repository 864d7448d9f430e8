// The process of korvane-cli on Windows: a console that shows UTF-8, and the arguments
// from the wide command line.

#include "cli/system/Process.h"

#include "platform/win32/WideText.h"
#include "platform/win32/WinApi.h"
// After windows.h.
#include <shellapi.h>

namespace cli {

void PrepareProcess() {
  // The texts are UTF-8.
  SetConsoleOutputCP(CP_UTF8);
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(count));
  for (int i = 1; i < count; ++i) arguments.push_back(platform::win32::WideToUtf8(wide[i]));
  LocalFree(wide);
  return arguments;
}

}  // namespace cli
