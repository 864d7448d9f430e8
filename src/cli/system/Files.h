#pragma once
// The files korvane-cli writes: the --log trace. One file per system: posix/Files.cpp,
// win32/Files.cpp.

#include <cstdio>
#include <string>

namespace cli {

// Creates or empties a regular file for writing, with the user's default permissions.
// Anything else in its place is refused before it is emptied, with the reason: a link
// (a symbolic link, on Windows a junction too), a FIFO, a terminal or another device
// (whose open could block, or reach a device), a folder. Nothing blocks on the way.
// nullptr and the reason ("run.log: it is a symbolic link") when it cannot.
std::FILE* CreateLogFile(const std::string& path, std::string& error);

// Whether two paths name the same file as the system compares names: exactly on Linux,
// ignoring case on Windows.
bool SameFileName(const std::string& a, const std::string& b);

}  // namespace cli
