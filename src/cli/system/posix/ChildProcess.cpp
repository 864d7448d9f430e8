// A station's runs on POSIX systems: korvane-cli started again by posix_spawn, with
// pipes for its input and output.

#include "cli/system/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>

#include "cli/system/posix/StopSignals.h"

extern char** environ;

namespace cli {
namespace {

std::string Reason(int error) {
  return std::system_category().message(error);
}

// The running executable, not what argv[0] says: the station must start the same program.
std::string OwnExecutable(std::string& error) {
  std::string path(4096, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) {
    error = "cannot find the program's own executable: " + Reason(errno);
    return {};
  }
  path.resize(static_cast<std::size_t>(length));
  return path;
}

class PosixChild final : public IChildProcess {
 public:
  PosixChild(pid_t pid, int input, int output) : pid_(pid), input_(input), output_(output) {}
  ~PosixChild() override {
    CloseInput();
    ::close(output_);
    std::lock_guard lock(mutex_);
    if (!reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  PosixChild(const PosixChild&) = delete;
  PosixChild& operator=(const PosixChild&) = delete;

  std::size_t Read(char* buffer, std::size_t size) override {
    for (;;) {
      const ssize_t got = ::read(output_, buffer, size);
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno != EINTR) return 0;
    }
  }

  void Send(const std::string& line) override {
    std::lock_guard lock(mutex_);
    if (input_ < 0) return;
    // A child that has gone fails the write (SIGPIPE is ignored): nothing to tell it then.
    const std::string text = line + "\n";
    std::size_t sent = 0;
    while (sent < text.size()) {
      const ssize_t wrote = ::write(input_, text.data() + sent, text.size() - sent);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) return;
      sent += static_cast<std::size_t>(wrote);
    }
  }

  void CloseInput() override {
    std::lock_guard lock(mutex_);
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }

  void Kill() override {
    // A process that has been reaped may have passed its number on to another one.
    std::lock_guard lock(mutex_);
    if (!reaped_) ::kill(pid_, SIGKILL);
  }

  ChildEnd Wait() override {
    // Waits without reaping, so that Kill never reaches a stranger that got the number.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    std::lock_guard lock(mutex_);
    int status = 0;
    pid_t waited = -1;
    while ((waited = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    ChildEnd end;
    if (waited != pid_) {
      // Someone else reaped it: how it ended is not known, and so is no result.
      end.how = "its end could not be learned: " + Reason(errno);
    } else if (WIFEXITED(status)) {
      end.exited = true;
      end.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      end.status = WTERMSIG(status);
      const char* name = ::strsignal(end.status);
      end.how = "signal " + std::to_string(end.status) + (name != nullptr ? " (" + std::string(name) + ")" : "");
    }
    return end;
  }

 private:
  std::mutex mutex_;
  pid_t pid_;
  int input_;
  int output_;
  bool reaped_ = false;
};

}  // namespace

void KeepChildEnds() {
  // Ignored (as a parent may have left it), SIGCHLD has the system reap every child as
  // it ends: waitpid then fails, and a run that crashed would look like one that ended
  // quietly.
  ::signal(SIGCHLD, SIG_DFL);
}

std::unique_ptr<IChildProcess> StartOwnProgram(const std::vector<std::string>& arguments, std::string& error) {
  std::string program = OwnExecutable(error);
  if (program.empty()) return nullptr;

  // Every end is closed on exec: a child must not hold another child's pipe open, or
  // that pipe would never reach its end.
  int input[2];
  int output[2];
  if (::pipe2(input, O_CLOEXEC) != 0) {
    error = "pipe: " + Reason(errno);
    return nullptr;
  }
  if (::pipe2(output, O_CLOEXEC) != 0) {
    error = "pipe: " + Reason(errno);
    ::close(input[0]);
    ::close(input[1]);
    return nullptr;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  sigset_t defaults = posix::StopSignals();
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> all = {program};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  argv.reserve(all.size() + 1);
  for (std::string& argument : all) argv.push_back(argument.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(input[0]);
  ::close(output[1]);
  if (spawned != 0) {
    error = program + ": " + Reason(spawned);
    ::close(input[1]);
    ::close(output[0]);
    return nullptr;
  }
  return std::make_unique<PosixChild>(pid, input[1], output[0]);
}

}  // namespace cli
