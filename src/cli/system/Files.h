#pragma once
// The files korvane-cli writes: the --log trace. One file per system: posix/Files.cpp,
// win32/Files.cpp.

#include <cstdio>
#include <string>

namespace cli {

// Creates or empties a file for writing, with the user's default permissions, never
// through a symbolic link; nullptr and the system's reason when it cannot.
std::FILE* CreateLogFile(const std::string& path, std::string& error);

}  // namespace cli
