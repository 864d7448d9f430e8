#pragma once
// The process of korvane-cli as the system hands it over: its standard streams and its
// arguments. One file per system: posix/Process.cpp, win32/Process.cpp.

#include <string>
#include <vector>

namespace cli {

// First thing in main: the standard streams are open (a port opened while one of them
// is closed would take its place and receive the output), writing to an output whose
// reader has gone fails instead of ending the program, and a Windows console shows
// UTF-8.
void PrepareProcess();

// The arguments after the program's name, in UTF-8 (on Windows from the wide command
// line, whatever the code page).
std::vector<std::string> CommandLineArguments(int argc, char** argv);

}  // namespace cli
