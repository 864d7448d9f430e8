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
// A device node typed in full, which is a port of its own rather than a COM name.
inline constexpr std::string_view kDevicePathPrefix = "/dev/";

// "COM3" for 3.
std::string ComName(int number);

// Whether a text the user chose names a COM port at all: "COM" anywhere in it. Its number
// is ParseComNumber's business.
bool ContainsComPrefix(std::string_view text);

// Whether text is the path of a device node ("/dev/ttyUSB0").
bool IsDevicePath(std::string_view text);

// n of a port name "COMn" or "\\.\COMn", whose n is decimal digits and nothing after
// them; 0 when n is 0 or too large for an int. Nothing for any other name.
std::optional<int> ComNumberOfName(std::string_view name);

// The port number of a text the user chose, a list item or what was typed into the
// port field: "COM" at its start, the number's digits (blanks may come before them),
// then nothing but blanks or, as in a list item, a blank and the port's description in
// brackets: 3 from "COM3" and from "COM3 (/dev/ttyUSB0, FT232R USB UART)", also when
// the description is cut short. 0 for any other text, and for a number below 1 or
// too large for an int: never another port than the one written.
int ParseComNumber(std::string_view text);

}  // namespace platform
