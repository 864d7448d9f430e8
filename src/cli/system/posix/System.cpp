// korvane-cli's system matters on POSIX systems: signals, the terminal, the log file
// and child processes by posix_spawn.

#include "cli/system/System.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "cli/system/StopRequest.h"

// Starts the program again as a child process with pipes on its standard streams, and supplies the
// process setup, stop requests, terminal queries and log file around it. StartOwnProgram finds the
// running executable, spawns it and hands the pid and two pipe ends to a PosixChild, through which
// the caller reads output, closes input, kills and waits. CatchStopRequests and StopWhenInputEnds
// each leave a detached thread behind that ends in RequestStop. The signal mask and the ignored
// SIGPIPE set up for this process would pass to a child, so the spawn resets both.
extern char** environ;

namespace cli {
namespace {

constexpr std::array kStopSignals = {SIGINT, SIGTERM, SIGHUP};

std::string Reason(int error) {
  return std::system_category().message(error);
}

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : kStopSignals) sigaddset(&set, signal);
  return set;
}

// The running executable, not what argv[0] says: the station must start the same program.
std::string OwnExecutable(std::string& error) {
  // readlink adds no NUL and cuts a long path without an error, so a result that fills all 4096
  // bytes counts as a failure.
  std::string path(4096, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) {
    error = "cannot find the program's own executable: " + Reason(errno);
    return {};
  }
  path.resize(static_cast<std::size_t>(length));
  return path;
}

// Owns the pid and both pipe ends. The mutex guards input_ and reaped_, which Kill and CloseInput
// may touch while another thread sits in Wait.
class PosixChild final : public IChildProcess {
 public:
  PosixChild(pid_t pid, int input, int output) : pid_(pid), input_(input), output_(output) {}
  ~PosixChild() override {
    CloseInput();
    ::close(output_);
    // Locked only after CloseInput has returned, because that takes the same non-recursive mutex.
    // A child nobody waited for is killed and reaped here, so no zombie stays behind.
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
      // An interrupted read is tried again; any other error looks to the caller like the end of
      // the output.
      if (errno != EINTR) return 0;
    }
  }

  void CloseInput() override {
    std::lock_guard lock(mutex_);
    if (input_ >= 0) ::close(input_);
    // The -1 makes a second call harmless: the number may belong to another file by then.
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
    // The long wait above holds no lock, so Kill can still get in. The child has ended by now, so
    // reaping it is quick, and reaped_ changes under the same lock.
    std::lock_guard lock(mutex_);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    ChildEnd end;
    // An exit with 3 gives exited and status 3; a death by SIGKILL gives status 9 and a text
    // starting with "signal 9".
    if (WIFEXITED(status)) {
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

void PrepareProcess() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int null = ::open("/dev/null", O_RDWR);
    // open returns the lowest free number, normally fd itself, and then there is nothing to copy.
    // A gap left in 0 to 2 would be filled by the next file or pipe opened.
    if (null >= 0 && null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
  ::signal(SIGPIPE, SIG_IGN);
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  // With argc 3 this yields argv[1] and argv[2]; with argc 0 the range is empty.
  return std::vector<std::string>(argv + std::min(argc, 1), argv + argc);
}

void CatchStopRequests() {
  // Blocked here, before any thread is started, so that every thread inherits the mask
  // and only the waiting thread ever takes them.
  const sigset_t set = StopSignals();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set] {
    for (;;) {
      int signal = 0;
      if (::sigwait(&set, &signal) == 0) RequestStop();
    }
  }).detach();
}

void StopWhenInputEnds() {
  std::thread([] {
    char buffer[256];
    for (;;) {
      const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
      // The bytes themselves are dropped; only the end of input or a real read error leaves the
      // loop.
      if (got == 0 || (got < 0 && errno != EINTR)) break;
    }
    RequestStop();
  }).detach();
}

bool IsLiveTerminal(std::FILE* stream) {
  return ::isatty(::fileno(stream)) != 0;
}

int TerminalColumns(std::FILE* stream) {
  winsize size{};
  if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

std::FILE* CreateLogFile(const std::string& path, std::string& error) {
  // 0666 less the umask, as any file the user creates.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    // Saved first, since building the message may change errno. O_NOFOLLOW makes open fail with
    // ELOOP when the last part of the path is a link.
    const int code = errno;
    error = path + ": " + (code == ELOOP ? "it is a symbolic link" : Reason(code));
    return nullptr;
  }
  std::FILE* file = ::fdopen(fd, "w");
  if (file == nullptr) {
    error = path + ": " + Reason(errno);
    ::close(fd);
  }
  return file;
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
  // The copies made by dup2 lack the close-on-exec flag, so they outlive the exec while the
  // original pipe ends close.
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  sigset_t defaults = StopSignals();
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> all = {program};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  argv.reserve(all.size() + 1);
  // These pointers lead into the strings of all, which must stay unchanged until the spawn has
  // returned.
  for (std::string& argument : all) argv.push_back(argument.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(input[0]);
  ::close(output[1]);
  // posix_spawn returns its error code instead of setting errno. The child's ends are already
  // closed here in either case; an open output[1] would keep Read from ever seeing the end.
  if (spawned != 0) {
    error = program + ": " + Reason(spawned);
    ::close(input[1]);
    ::close(output[0]);
    return nullptr;
  }
  return std::make_unique<PosixChild>(pid, input[1], output[0]);
}

}  // namespace cli
