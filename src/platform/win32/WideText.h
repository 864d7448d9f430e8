#pragma once
// Text at the Win32 boundary: the program's strings are UTF-8, the system's W
// functions take and give UTF-16.

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::win32 {

// Invalid sequences become U+FFFD in both directions.
std::wstring Utf8ToWide(std::string_view utf8);
std::string WideToUtf8(std::wstring_view wide);

// The system's text for a GetLastError() code, in UTF-8, with the code appended:
// "Access is denied. (error 5)".
std::string SystemErrorText(std::uint32_t code);

}  // namespace platform::win32
