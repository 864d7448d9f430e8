// The files korvane-cli writes, on Windows.

#include "cli/system/Files.h"

#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <string_view>

#include "platform/win32/WideText.h"
#include "platform/win32/WinApi.h"

namespace cli {
namespace {

using platform::win32::SystemErrorText;
using platform::win32::Utf8ToWide;

constexpr const char* kLink = "it is a link or a junction";
constexpr const char* kNotRegular = "it is not a regular file";
// Names the system turns into a device's (NUL, CON, COM1, \\.\pipe\x) begin so in full.
constexpr std::wstring_view kDeviceNamespace = L"\\\\.\\";
constexpr std::wstring_view kRawNamespace = L"\\\\?\\";

std::FILE* Refuse(const std::string& path, const std::string& reason, std::string& error,
                  HANDLE file = INVALID_HANDLE_VALUE) {
  error = path + ": " + reason;
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  return nullptr;
}

// The path in full, as the system will open it; empty when it cannot say.
std::wstring FullPath(const std::wstring& path) {
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return {};
    if (length < full.size()) {
      full.resize(length);
      return full;
    }
    full.resize(length);
  }
}

}  // namespace

std::FILE* CreateLogFile(const std::string& path, std::string& error) {
  const std::wstring wide = Utf8ToWide(path);
  // A device (a COM port, the console, a pipe) would be reached by the open itself.
  const std::wstring full = FullPath(wide);
  if (full.empty()) return Refuse(path, SystemErrorText(GetLastError()), error);
  if (std::wstring_view(full).starts_with(kDeviceNamespace) || std::wstring_view(full).starts_with(kRawNamespace))
    return Refuse(path, kNotRegular, error);
  const DWORD found = GetFileAttributesW(wide.c_str());
  if (found != INVALID_FILE_ATTRIBUTES) {
    if ((found & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return Refuse(path, kLink, error);
    if ((found & FILE_ATTRIBUTE_DIRECTORY) != 0) return Refuse(path, kNotRegular, error);
  }
  // The link itself if one has taken the file's place meanwhile, never what it points to;
  // not emptied before it is known to be a plain file.
  const HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Refuse(path, SystemErrorText(GetLastError()), error);
  BY_HANDLE_FILE_INFORMATION opened{};
  if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &opened) ||
      (opened.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    return Refuse(path, (opened.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? kLink : kNotRegular, error,
                  file);
  }
  if (!SetEndOfFile(file)) return Refuse(path, SystemErrorText(GetLastError()), error, file);
  // Text mode, as the trace has always been written on Windows.
  const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(file), _O_WRONLY | _O_TEXT);
  if (fd < 0) return Refuse(path, "cannot be opened", error, file);
  std::FILE* stream = _fdopen(fd, "w");
  if (stream == nullptr) {
    _close(fd);
    error = path + ": cannot be opened";
  }
  return stream;
}

bool SameFileName(const std::string& a, const std::string& b) {
  const std::wstring wideA = Utf8ToWide(a);
  const std::wstring wideB = Utf8ToWide(b);
  return CompareStringOrdinal(wideA.c_str(), static_cast<int>(wideA.size()), wideB.c_str(),
                              static_cast<int>(wideB.size()), /*bIgnoreCase=*/1) == CSTR_EQUAL;
}

}  // namespace cli
