#pragma once
// What korvane-cli needs of the system beyond its serial ports: stop requests (Ctrl-C
// and the like), the terminal, the log file, and its own runs as child processes for a
// station. One file per system: posix/System.cpp, win32/System.cpp.

#include <cstdint>
#include <cstdio>
#include <memory>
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

// From now on Ctrl-C, SIGTERM and SIGHUP (on Windows Ctrl-C, Ctrl-Break and closing the
// console) no longer end the program but call RequestStop (StopRequest.h). Before any
// thread is started.
void CatchStopRequests();

// A station's child: RequestStop once the standard input reaches its end, which is how
// the station asks it to stop (and what happens when the station has gone).
void StopWhenInputEnds();

// Whether stream is a terminal on which lines can be drawn in place (on Windows a
// console that takes the VT sequences, which this switches on).
bool IsLiveTerminal(std::FILE* stream);
// The terminal's width in columns; 0 when unknown.
int TerminalColumns(std::FILE* stream);

// Creates or empties a file for writing, with the user's default permissions, never
// through a symbolic link; nullptr and the system's reason when it cannot.
std::FILE* CreateLogFile(const std::string& path, std::string& error);

// How a child process ended.
struct ChildEnd {
  bool exited = false;  // it ended by itself with status; otherwise it was killed or crashed
  int status = 0;
  std::string how;  // for the user when it did not exit: "signal 9 (Killed)", "exception 0xc0000005"
};

// A run of korvane-cli started by a station, with its standard input and output as
// pipes (its error output goes into the same pipe as its output). Read and Wait are
// for one thread; CloseInput and Kill may come from another at any time.
class IChildProcess {
 public:
  virtual ~IChildProcess() = default;
  // The next piece of its output; 0 at its end.
  virtual std::size_t Read(char* buffer, std::size_t size) = 0;
  // Its standard input reaches its end: the child's stop request.
  virtual void CloseInput() = 0;
  // Ends it at once; nothing once it has ended.
  virtual void Kill() = 0;
  // Waits for its end.
  virtual ChildEnd Wait() = 0;
};

// Starts this program again with the arguments (without the program's name); nullptr
// and the system's reason when it cannot.
std::unique_ptr<IChildProcess> StartOwnProgram(const std::vector<std::string>& arguments, std::string& error);

}  // namespace cli
