#pragma once
// The line settings of a COM port as the system reports them, read through a handle
// of its own (kept apart from the tests, which must not see windows.h next to the
// program's own Windows-style names).

#include <cstdint>
#include <optional>
#include <string>

namespace wintest {

struct LineSeen {
  std::uint32_t baudRate;
  int dataBits;
  int parity;    // 0 none, 1 odd, 2 even
  int stopBits;  // 0 one, 2 two (the DCB's values)
  bool ctsFlow;
  bool dsrFlow;
  bool xonXoffOut;
  bool xonXoffIn;
};

// Nothing when the port cannot be opened or asked.
std::optional<LineSeen> LineOfPort(const std::string& comName);

}  // namespace wintest
