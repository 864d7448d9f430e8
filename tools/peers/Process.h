#pragma once
// Child processes for the benchmark and the noise ladder: the device simulator, whose
// first line on stdout names its terminal, and lrzsz's sz, whose CPU time is taken from
// its end.

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace peers {

using Clock = std::chrono::steady_clock;

struct ChildEnd {
  int status = -1;  // the exit status; -1 when it was ended by a signal
  rusage usage{};   // its CPU time and more, as the kernel counted it
};

class Child {
 public:
  // Where the child's standard streams go: a descriptor of ours, or (-1) /dev/null;
  // with captureStdout its stdout is a pipe that NextLine reads.
  struct Streams {
    int in = -1;
    int out = -1;
    bool captureStdout = false;
    std::string errFile;  // stderr, replaced; /dev/null when empty
    std::string workDir;  // empty: ours
  };

  Child(const std::string& program, const std::vector<std::string>& arguments, const Streams& streams);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool Started() const { return pid_ > 0; }
  // The next line on the captured stdout, without its newline; nothing at the deadline
  // or at the end of the output.
  std::optional<std::string> NextLine(Clock::time_point deadline);
  // Waits for the child to end by itself; nothing when it is still running at the deadline.
  std::optional<ChildEnd> Wait(Clock::time_point deadline);
  // Real-time scheduling (SCHED_FIFO, lowest priority): it runs as soon as it wakes up.
  // False without the right to it (root or CAP_SYS_NICE).
  bool MakeRealtime();
  // SIGTERM, then SIGKILL if it takes longer than a few seconds to go.
  void Stop();

 private:
  pid_t pid_ = -1;
  int pidFd_ = -1;
  int stdout_ = -1;
  std::string pending_;
};

// The program of that name on PATH, or empty.
std::string FindOnPath(const std::vector<std::string>& names);

}  // namespace peers
