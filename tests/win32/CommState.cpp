/*
 * Reads a COM port's current line settings back from the system, so that a test can compare them
 * with what the program configured.
 */
#include "CommState.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "platform/win32/WideText.h"

namespace wintest {

std::optional<LineSeen> LineOfPort(const std::string& comName) {
  // The device namespace prefix is needed from COM10 on.
  const std::wstring path = platform::win32::Utf8ToWide("\\\\.\\" + comName);
  // Share mode 0 asks for exclusive access, so callers close their own port first.
  const HANDLE port = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (port == INVALID_HANDLE_VALUE) return std::nullopt;
  DCB line{};
  line.DCBlength = sizeof line;
  // The result is kept so that the handle is closed on failure too.
  const bool read = ::GetCommState(port, &line) != FALSE;
  ::CloseHandle(port);
  if (!read) return std::nullopt;
  return LineSeen{line.BaudRate,          line.ByteSize,          line.Parity,     line.StopBits,
                  line.fOutxCtsFlow != 0, line.fOutxDsrFlow != 0, line.fOutX != 0, line.fInX != 0};
}

}  // namespace wintest
