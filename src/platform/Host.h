#pragma once
// The machine the program runs on, as the system names it.

#include <string>

namespace platform {

// The machine's host name (on Windows its DNS host name); empty when the system does
// not tell it.
std::string HostName();

}  // namespace platform
