#pragma once
// The terminal korvane-cli draws on. One file per system: posix/Terminal.cpp,
// win32/Terminal.cpp.

#include <cstdio>

namespace cli {

// Whether stream is a terminal on which lines can be drawn in place (on Windows a
// console that takes the VT sequences, which this switches on).
bool IsLiveTerminal(std::FILE* stream);
// The terminal's width in columns; 0 when unknown.
int TerminalColumns(std::FILE* stream);

}  // namespace cli
