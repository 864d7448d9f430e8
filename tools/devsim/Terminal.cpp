/*
 * Provides the terminal that the host program opens, and a stable name for it. The pair is created
 * raw, with a non-blocking master, and that one descriptor then serves to poll for the host's
 * presence and to read or reset the line settings. Separately, a symbolic link can be pointed at a
 * slave's path, moved to another path later, and taken away again at the latest when its object is
 * destroyed.
 */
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
#include <utility>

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
  // Non-blocking, so that a read with nothing there or a write to a full line returns at once
  // instead of stalling the caller.
  fcntl(master, F_SETFL, flags | O_NONBLOCK);
  // The constructor is private, which rules out make_unique. From here on the destructor closes
  // the master.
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
  // The zero time-out makes this a mere look. POLLHUP is reported without being asked for; if poll
  // itself fails, the host counts as attached.
  if (poll(&entry, 1, 0) < 0) return true;
  return (entry.revents & POLLHUP) == 0;
}

void PseudoTerminal::ResetLineSettings() const {
  termios settings{};
  if (tcgetattr(master_, &settings) != 0) return;
  cfmakeraw(&settings);
  // cfmakeraw has chosen 8 bits without parity but leaves the stop bits alone, so CSTOPB adds the
  // second one.
  settings.c_cflag |= CLOCAL | CREAD | CSTOPB;
  cfsetispeed(&settings, B230400);
  cfsetospeed(&settings, B230400);
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  while (tcsetattr(master_, TCSANOW, &settings) != 0 && errno == EINTR) {
  }
}

std::string PseudoTerminal::LineSettingsText() const {
  termios settings{};
  if (tcgetattr(master_, &settings) != 0) return Reason("tcgetattr");
  static constexpr std::pair<speed_t, const char*> kSpeeds[] = {
      {B1200, "1200"},     {B2400, "2400"},     {B4800, "4800"},     {B9600, "9600"},
      {B19200, "19200"},   {B38400, "38400"},   {B57600, "57600"},   {B115200, "115200"},
      {B230400, "230400"}, {B460800, "460800"}, {B921600, "921600"},
  };
  std::string text = "other speed";
  for (const auto& [code, name] : kSpeeds) {
    // Only the output speed is looked at.
    if (cfgetospeed(&settings) == code) text = name;
  }
  const tcflag_t size = settings.c_cflag & CSIZE;
  text += ' ';
  text += size == CS5 ? '5' : size == CS6 ? '6' : size == CS7 ? '7' : '8';
  text += (settings.c_cflag & PARENB) == 0 ? 'N' : (settings.c_cflag & PARODD) != 0 ? 'O' : 'E';
  text += (settings.c_cflag & CSTOPB) != 0 ? '2' : '1';
  if ((settings.c_cflag & CRTSCTS) != 0) text += " RTS/CTS";
  if ((settings.c_iflag & (IXON | IXOFF)) != 0) text += " XON/XOFF";
  return text;
}

bool TerminalLink::PointTo(const std::string& target, std::string& error) {
  struct stat existing {};
  // lstat examines the link itself, not its target. Once a link has been made here, the test is
  // skipped.
  if (!made_ && lstat(path_.c_str(), &existing) == 0 && !S_ISLNK(existing.st_mode)) {
    error = path_ + " exists and is no symbolic link";
    return false;
  }
  // Built beside the final name, so that rename stays in one directory and swaps the link
  // atomically. symlink fails on an existing name, hence the unlink first.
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
  // The destructor comes here too; clearing made_ turns a second call into a no-op.
  if (!made_) return;
  struct stat existing {};
  if (lstat(path_.c_str(), &existing) == 0 && S_ISLNK(existing.st_mode)) unlink(path_.c_str());
  made_ = false;
}

}  // namespace devsim
