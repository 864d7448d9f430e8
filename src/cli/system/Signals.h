#pragma once
// Where a stop request (StopRequest.h) comes from: Ctrl-C and the like, and for a
// station's child the end of its input. One file per system: posix/Signals.cpp,
// win32/Signals.cpp.

namespace cli {

// From now on Ctrl-C, SIGTERM and SIGHUP (on Windows Ctrl-C, Ctrl-Break and closing the
// console) no longer end the program but call RequestStop. Before any thread is started.
void CatchStopRequests();

// A station's child: RequestStop once the standard input reaches its end, which is how
// the station asks it to stop (and what happens when the station has gone), and
// RequestHold for a line kHoldLine on it.
void StopWhenInputEnds();

}  // namespace cli
