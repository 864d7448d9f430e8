#pragma once
// Real pseudo-terminals for the serial tests. The test holds the master, which plays
// the device's end of the line; the program opens the slave by its path as it would
// open /dev/ttyUSB0. Also: a temporary directory laid out like /dev or /sys, and a
// second process that holds a port the way another program would.

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "TempDir.h"
#include "platform/Serial.h"

namespace platform {
// Lets a failed expectation name the open error.
inline void PrintTo(OpenError error, std::ostream* out) {
  constexpr const char* kNames[] = {"kNone", "kInUse", "kNoDevice", "kOther"};
  *out << kNames[static_cast<int>(error)];
}
}  // namespace platform

namespace ptytest {

class PtyPair {
 public:
  PtyPair() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128] = {};
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
        ::ptsname_r(master_, name, sizeof name) != 0) {
      throw std::runtime_error("cannot create a pseudo-terminal");
    }
    slavePath_ = name;
  }
  ~PtyPair() { CloseMaster(); }
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  const std::string& SlavePath() const { return slavePath_; }

  // The device is gone: the slave is hung up.
  void CloseMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

  // The line settings as the device's end sees them (a pty pair shares one termios).
  termios LineSettings() const {
    termios t{};
    ::tcgetattr(master_, &t);
    return t;
  }

  void SendToProgram(const std::string& bytes) const {
    if (::write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      throw std::runtime_error("cannot write to the pseudo-terminal");
    }
  }

  // What the program sent: up to count bytes, waiting at most timeoutMs for them.
  std::string ReceiveFromProgram(std::size_t count, int timeoutMs = 5000) const {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (got.size() < count) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{master_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buffer[256];
      const ssize_t n = ::read(master_, buffer, std::min(sizeof buffer, count - got.size()));
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }

 private:
  int master_ = -1;
  std::string slavePath_;
};

// A fresh directory under the system's temporary directory, removed with its contents.
class TempDir : public fakes::ScopedTempDir {
 public:
  TempDir() : ScopedTempDir("korvane-serial") {}

  std::string operator/(const std::string& relative) const { return (Path() / relative).string(); }

  // A symbolic link at relative (directories made as needed) to target.
  void Link(const std::string& relative, const std::filesystem::path& target) const {
    std::filesystem::create_directories((Path() / relative).parent_path());
    std::filesystem::create_symlink(target, Path() / relative);
  }
  void WriteFile(const std::string& relative, const std::string& content) const {
    std::filesystem::create_directories((Path() / relative).parent_path());
    std::ofstream(Path() / relative) << content;
  }
  void MakeDir(const std::string& relative) const { std::filesystem::create_directories(Path() / relative); }
};

// Another program that has the port open for exclusive use, by the advisory lock and
// TIOCEXCL as a terminal program would, or by TIOCEXCL alone. It holds the port until
// this object ends.
class HeldByAnotherProcess {
 public:
  enum class How { kLockAndExclusiveFlag, kExclusiveFlagOnly };

  explicit HeldByAnotherProcess(const std::string& path, How how = How::kLockAndExclusiveFlag) {
    const bool lock = how == How::kLockAndExclusiveFlag;
    int ready[2];
    int release[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only system calls from here on: the child of a threaded process.
      ::close(ready[0]);
      ::close(release[1]);
      const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
      const bool locked = !lock || ::flock(fd, LOCK_EX | LOCK_NB) == 0;
      const char held = (fd >= 0 && locked && ::ioctl(fd, TIOCEXCL) == 0) ? 'y' : 'n';
      if (::write(ready[1], &held, 1) != 1) ::_exit(1);
      char dummy;
      while (::read(release[0], &dummy, 1) > 0) {
      }
      if (fd >= 0) ::ioctl(fd, TIOCNXCL);  // a pty keeps the flag while its master is open
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char held = 'n';
    const bool taken = pid_ > 0 && ::read(ready[0], &held, 1) == 1 && held == 'y';
    ::close(ready[0]);
    if (!taken) {
      Release();
      throw std::runtime_error("the other process could not take " + path);
    }
  }
  ~HeldByAnotherProcess() { Release(); }
  HeldByAnotherProcess(const HeldByAnotherProcess&) = delete;
  HeldByAnotherProcess& operator=(const HeldByAnotherProcess&) = delete;

 private:
  void Release() {
    ::close(release_);
    int status = 0;
    if (pid_ > 0) ::waitpid(pid_, &status, 0);
  }

  pid_t pid_ = -1;
  int release_ = -1;
};

}  // namespace ptytest
