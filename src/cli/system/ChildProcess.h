#pragma once
// A station's runs: korvane-cli started again as a child process, one for each port,
// whose output the station reads back. One file per system: posix/ChildProcess.cpp,
// win32/ChildProcess.cpp.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace cli {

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
  // A line on its standard input (kHoldLine); nothing once its input is closed.
  virtual void Send(const std::string& line) = 0;
  // Its standard input reaches its end: the child's stop request.
  virtual void CloseInput() = 0;
  // Ends it at once; nothing once it has ended.
  virtual void Kill() = 0;
  // Waits for its end.
  virtual ChildEnd Wait() = 0;
};

// Before the first child is started: each child's end is kept for Wait, also when
// korvane-cli itself was started with SIGCHLD ignored.
void KeepChildEnds();

// Starts this program again with the arguments (without the program's name); nullptr
// and the system's reason when it cannot.
std::unique_ptr<IChildProcess> StartOwnProgram(const std::vector<std::string>& arguments, std::string& error);

}  // namespace cli
