#pragma once
// The names of COM ports, as Windows gives them and as the program numbers the ports
// on every system: "COM3", or "\\.\COM12" in the Win32 device namespace, the form that
// also reaches COM10 and above.

#include <optional>
#include <string>
#include <string_view>

namespace platform {

inline constexpr std::string_view kComPrefix = "COM";
inline constexpr std::string_view kDeviceNamespace = "\\\\.\\";

// "COM3" for 3.
std::string ComName(int number);

// n of a port name "COMn" or "\\.\COMn", whose n is decimal digits and nothing after
// them; 0 when n is 0 or too large for an int. Nothing for any other name.
std::optional<int> ComNumberOfName(std::string_view name);

// 3 from "COM3", "\\.\COM3" or "COM3 (/dev/ttyUSB0, ...)": the number after "COM" as
// the connection check reads it; 0 when there is none.
int ParseComNumber(std::string_view text);

}  // namespace platform
