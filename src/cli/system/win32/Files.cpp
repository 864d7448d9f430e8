// The files korvane-cli writes, on Windows.

#include "cli/system/Files.h"

#include "platform/win32/WideText.h"
#include "platform/win32/WinApi.h"

namespace cli {

std::FILE* CreateLogFile(const std::string& path, std::string& error) {
  std::FILE* file = _wfopen(platform::win32::Utf8ToWide(path).c_str(), L"w");
  if (file == nullptr) error = path + ": " + platform::win32::SystemErrorText(GetLastError());
  return file;
}

}  // namespace cli
