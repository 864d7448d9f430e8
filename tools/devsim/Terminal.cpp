#include "Terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace devsim {
namespace {

std::string Reason(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

std::unique_ptr<PseudoTerminal> PseudoTerminal::Create(std::string& error) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) {
    error = Reason("posix_openpt");
    return nullptr;
  }
  char name[128] = {};
  if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0) {
    error = Reason("preparing the pseudo-terminal");
    close(master);
    return nullptr;
  }
  const int flags = fcntl(master, F_GETFL);
  fcntl(master, F_SETFL, flags | O_NONBLOCK);
  std::unique_ptr<PseudoTerminal> terminal(new PseudoTerminal(master, name));
  terminal->ResetLineSettings();
  // Until a slave has been opened and closed once, the master does not report that no
  // program holds the terminal, and what the device sends would wait for the first one.
  // Opening and closing it here lets the device tell "nobody listens" from the start.
  const int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave >= 0) close(slave);
  return terminal;
}

PseudoTerminal::~PseudoTerminal() {
  close(master_);
}

bool PseudoTerminal::HostAttached() const {
  pollfd entry{master_, POLLIN, 0};
  if (poll(&entry, 1, 0) < 0) return true;
  return (entry.revents & POLLHUP) == 0;
}

void PseudoTerminal::ResetLineSettings() const {
  termios settings{};
  if (tcgetattr(master_, &settings) != 0) return;
  cfmakeraw(&settings);
  settings.c_cflag |= CLOCAL | CREAD | CSTOPB;
  cfsetispeed(&settings, B230400);
  cfsetospeed(&settings, B230400);
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  while (tcsetattr(master_, TCSANOW, &settings) != 0 && errno == EINTR) {
  }
}

bool TerminalLink::PointTo(const std::string& target, std::string& error) {
  struct stat existing {};
  if (!made_ && lstat(path_.c_str(), &existing) == 0 && !S_ISLNK(existing.st_mode)) {
    error = path_ + " exists and is no symbolic link";
    return false;
  }
  const std::string temporary = path_ + ".devsim-" + std::to_string(getpid());
  unlink(temporary.c_str());
  if (symlink(target.c_str(), temporary.c_str()) != 0) {
    error = Reason(("linking " + path_).c_str());
    return false;
  }
  if (rename(temporary.c_str(), path_.c_str()) != 0) {
    error = Reason(("linking " + path_).c_str());
    unlink(temporary.c_str());
    return false;
  }
  made_ = true;
  return true;
}

void TerminalLink::Remove() {
  if (!made_) return;
  struct stat existing {};
  if (lstat(path_.c_str(), &existing) == 0 && S_ISLNK(existing.st_mode)) unlink(path_.c_str());
  made_ = false;
}

}  // namespace devsim
