/*
 * Runs another program with redirected streams, reads its output by lines, waits for its end up to
 * a deadline and stops it. A positive pid_ stands for a process not yet reaped; Wait and Stop set
 * it to -1 afterwards, so that no signal goes to a number the system has given to another process.
 * The program is started by path without a search, and FindOnPath supplies such a path.
 */
#include "Process.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sstream>

extern char** environ;

namespace peers {
namespace {

constexpr auto kStopGrace = std::chrono::seconds(5);

// Rounds up, and gives 0 for a deadline already past, since poll would take a negative timeout as
// no limit.
int MillisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<decltype(left)>(left, 0, 60'000));
}

}  // namespace

Child::Child(const std::string& program, const std::vector<std::string>& arguments, const Streams& streams) {
  int out[2] = {-1, -1};
  if (streams.captureStdout && pipe2(out, O_CLOEXEC) != 0) return;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in the child in the order they are added, so a relative errFile is opened
  // inside workDir.
  if (!streams.workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, streams.workDir.c_str());
  if (streams.in >= 0) {
    posix_spawn_file_actions_adddup2(&actions, streams.in, STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  if (streams.captureStdout) {
    // The copy made by dup2 survives the exec, while the pipe's own descriptors are close-on-exec
    // and do not leak into the child.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  } else if (streams.out >= 0) {
    posix_spawn_file_actions_adddup2(&actions, streams.out, STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  const std::string errFile = streams.errFile.empty() ? "/dev/null" : streams.errFile;
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

  std::vector<std::string> words = arguments;
  words.insert(words.begin(), program);
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);

  if (streams.captureStdout) {
    // The child must hold the only write end, or NextLine would not see the end of the output when
    // the child exits.
    close(out[1]);
    stdout_ = out[0];
  }
  // Through syscall(): Debian 12's header declares pidfd_open() without C linkage.
  if (pid_ > 0) pidFd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
}

Child::~Child() {
  Stop();
  if (stdout_ >= 0) close(stdout_);
  if (pidFd_ >= 0) close(pidFd_);
}

// Serves buffered text first: after reading "a\nb" it returns "a" and keeps "b" for the next call.
// A last line without a newline is not returned.
std::optional<std::string> Child::NextLine(Clock::time_point deadline) {
  for (;;) {
    if (const auto end = pending_.find('\n'); end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    pollfd entry{stdout_, POLLIN, 0};
    if (stdout_ < 0 || poll(&entry, 1, MillisecondsUntil(deadline)) <= 0) return std::nullopt;
    char buffer[256];
    const ssize_t got = read(stdout_, buffer, sizeof buffer);
    if (got <= 0) return std::nullopt;
    pending_.append(buffer, static_cast<std::size_t>(got));
  }
}

std::optional<ChildEnd> Child::Wait(Clock::time_point deadline) {
  if (pid_ <= 0) return std::nullopt;
  // The process's descriptor becomes readable when it ends: no polling loop that would
  // take the CPU from the transfer being measured.
  ChildEnd end;
  int status = 0;
  if (pidFd_ >= 0) {
    pollfd entry{pidFd_, POLLIN, 0};
    while (poll(&entry, 1, MillisecondsUntil(deadline)) < 0 && errno == EINTR) {
    }
    // WNOHANG keeps the deadline: a child still running gives nullopt and keeps its pid_, so Wait
    // can be called again. wait4 also fills in the resource usage.
    if (wait4(pid_, &status, WNOHANG, &end.usage) != pid_) return std::nullopt;
  } else {
    while (wait4(pid_, &status, WNOHANG, &end.usage) != pid_) {
      if (Clock::now() >= deadline) return std::nullopt;
      usleep(20'000);
    }
  }
  pid_ = -1;
  // A child ended by a signal has no exit code and is reported as -1.
  end.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return end;
}

// Even the lowest SCHED_FIFO priority runs ahead of ordinary processes. The system may refuse it
// for lack of privilege, which gives false.
bool Child::MakeRealtime() {
  sched_param priority{};
  priority.sched_priority = sched_get_priority_min(SCHED_FIFO);
  return pid_ > 0 && sched_setscheduler(pid_, SCHED_FIFO, &priority) == 0;
}

void Child::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  if (Wait(Clock::now() + kStopGrace)) return;
  kill(pid_, SIGKILL);
  // Needs no deadline, as SIGKILL cannot be caught or ignored.
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

// The order of names counts before the order of directories: the second name is tried only when
// the first is in none of them. Returns an empty string when nothing is found.
std::string FindOnPath(const std::vector<std::string>& names) {
  const char* path = std::getenv("PATH");
  for (const std::string& name : names) {
    std::stringstream dirs(path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
      // An empty entry in PATH means the current directory.
      std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
  }
  return {};
}

}  // namespace peers
