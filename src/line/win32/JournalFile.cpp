#include "line/JournalFile.h"

#include <cstdint>

#include "platform/win32/WideText.h"
#include "platform/win32/WinApi.h"

namespace line {
namespace {

bool Fail(std::string& error, const std::string& what) {
  error = what + ": " + platform::win32::SystemErrorText(::GetLastError());
  return false;
}

// Processes that append lock this byte, far past any journal's end: Windows' locks keep
// other handles out of the bytes they cover, and a reader of the journal must not be.
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;

OVERLAPPED LockRange() {
  OVERLAPPED range{};
  range.OffsetHigh = kLockOffsetHigh;
  return range;
}

}  // namespace

bool AppendRecord(const std::string& path, std::string_view headWhenEmpty, std::string_view record,
                  std::string& error) {
  const std::wstring name = platform::win32::Utf8ToWide(path);
  const HANDLE file = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Fail(error, "open " + path);
  const auto fail = [&](const std::string& what) {
    const DWORD code = ::GetLastError();
    ::CloseHandle(file);
    ::SetLastError(code);
    return Fail(error, what);
  };

  // The lock spans the size check and the write: of two processes that find the file
  // empty, only the first writes the header. It is released with the handle.
  OVERLAPPED range = LockRange();
  if (!::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &range)) return fail("lock " + path);
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file, &size)) return fail("size of " + path);
  const bool empty = size.QuadPart == 0;
  std::string text;
  if (empty) text = headWhenEmpty;
  text += record;

  // Offsets of all ones write at the end of the file, whatever another handle wrote.
  OVERLAPPED atEnd{};
  atEnd.Offset = 0xFFFFFFFF;
  atEnd.OffsetHigh = 0xFFFFFFFF;
  DWORD written = 0;
  if (!::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, &atEnd)) return fail("write " + path);
  if (written != text.size()) {
    ::SetLastError(ERROR_DISK_FULL);
    return fail("write " + path);
  }
  if (!::FlushFileBuffers(file)) return fail("flush " + path);
  range = LockRange();
  ::UnlockFileEx(file, 0, 1, 0, &range);
  if (!::CloseHandle(file)) return Fail(error, "close " + path);
  return true;
}

}  // namespace line
