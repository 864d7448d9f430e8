#include <fcntl.h>
#include <grp.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/PortUsers.h"
#include "platform/Shutdown.h"
#include "platform/posix/Descriptor.h"
#include "platform/posix/PosixNodeNames.h"
#include "platform/posix/PosixSerial.h"

// The I/O half of the POSIX serial backend: opening a node for exclusive use, the line
// settings, and reads and writes that a close from another thread ends at once.

namespace platform {
namespace {

using SteadyClock = std::chrono::steady_clock;

// What a failed open (or lock) tells the user; every other error is kOther.
struct OpenErrorRule {
  int error;
  OpenError meaning;
};
constexpr std::array kOpenErrorRules{
    OpenErrorRule{ENOENT, OpenError::kNoDevice},    // no such node (or a link to a node that has gone)
    OpenErrorRule{ENODEV, OpenError::kNoDevice},    // node without a driver
    OpenErrorRule{ENXIO, OpenError::kNoDevice},     // node without hardware behind it
    OpenErrorRule{EIO, OpenError::kNoDevice},       // device went away while it was opened
    OpenErrorRule{EBUSY, OpenError::kInUse},        // another program set TIOCEXCL
    OpenErrorRule{EWOULDBLOCK, OpenError::kInUse},  // another program holds the lock
    OpenErrorRule{EACCES, OpenError::kNoAccess},    // the node's mode keeps the user out
    OpenErrorRule{EPERM, OpenError::kNoAccess},
};

std::string SystemReason(int error) {
  return std::system_category().message(error);
}

// Call with errno as it was right after the failed call. A refusal for lack of rights
// says how to get them.
OpenResult Failure(int error, const std::string& what, const std::string& path) {
  OpenResult result;
  result.error = OpenError::kOther;
  for (const auto& rule : kOpenErrorRules) {
    if (rule.error == error) result.error = rule.meaning;
  }
  result.reason = what + ": " + SystemReason(error);
  if (result.error == OpenError::kNoAccess) result.reason += "; " + AccessAdvice(path);
  return result;
}

// The name of group gid, or empty when the system does not know it.
std::string GroupName(gid_t gid) {
  constexpr std::size_t kMostBytes = std::size_t{1} << 20;  // a group with very many members
  std::vector<char> buffer(1024);
  for (;;) {
    group entry{};
    group* found = nullptr;
    const int error = ::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found);
    if (error == ERANGE && buffer.size() < kMostBytes) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    return error == 0 && found != nullptr && found->gr_name != nullptr ? std::string(found->gr_name) : std::string();
  }
}

// USB-serial adapters hold what they have received for up to 16 ms (their latency timer)
// before they pass it on, unless the driver is asked for low latency; a stop-and-wait
// transfer would pay that on every block's acknowledgement. False, with the reason, when
// the driver does not take it (a pseudo-terminal has no such setting).
bool AskForLowLatency(int fd, std::string& why) {
  serial_struct info{};
  if (::ioctl(fd, TIOCGSERIAL, &info) != 0) {
    why = std::system_category().message(errno);
    return false;
  }
  if ((info.flags & ASYNC_LOW_LATENCY) != 0) return true;
  info.flags |= ASYNC_LOW_LATENCY;
  if (::ioctl(fd, TIOCSSERIAL, &info) != 0) {
    why = std::system_category().message(errno);
    return false;
  }
  return true;
}

// The kernel keeps a ttyS node for every UART it might have; those without hardware
// report the type "unknown".
bool IsUartWithoutHardware(int fd) {
  serial_struct info{};
  return ::ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type == PORT_UNKNOWN;
}

std::optional<speed_t> SpeedCode(std::uint32_t baudRate) {
  static constexpr std::array<std::pair<std::uint32_t, speed_t>, 14> kSpeeds{{
      {1200, B1200},
      {2400, B2400},
      {4800, B4800},
      {9600, B9600},
      {19200, B19200},
      {38400, B38400},
      {57600, B57600},
      {115200, B115200},
      {230400, B230400},
      {460800, B460800},
      {500000, B500000},
      {921600, B921600},
      {1000000, B1000000},
      {2000000, B2000000},
  }};
  for (const auto& [baud, code] : kSpeeds) {
    if (baud == baudRate) return code;
  }
  return std::nullopt;
}

std::optional<tcflag_t> CharacterSize(int dataBits) {
  switch (dataBits) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    case 8: return CS8;
    default: return std::nullopt;
  }
}

class PosixSerialPort final : public ISerialPort {
 public:
  // Takes over the device's descriptor and the wake-up descriptor.
  PosixSerialPort(int fd, int wakeFd) : fd_(fd), wakeFd_(wakeFd) {}
  ~PosixSerialPort() override { Close(); }
  PosixSerialPort(const PosixSerialPort&) = delete;
  PosixSerialPort& operator=(const PosixSerialPort&) = delete;

  Configured Configure(const LineSettings& settings) override;
  std::optional<std::uint8_t> ReadByte(std::uint32_t timeoutMs) override;
  std::size_t Write(const std::uint8_t* data, std::size_t size, std::uint32_t timeoutMs) override;
  void Purge(platform::Purge what) override;
  void Close() override;
  bool IsGone() const override { return gone_; }

 private:
  enum class Ready { kYes, kTimedOut, kClosing, kGone };

  // Waits until the device is ready for events, the deadline passes or Close() is called.
  Ready WaitFor(short events, SteadyClock::time_point deadline);
  Configured Apply(const termios& wanted);
  void SetModemLine(int line, bool active);

  int fd_;
  int wakeFd_;
  PortUsers users_;
  // The device has vanished (hang-up, unplugged adapter): reads and writes end at once.
  std::atomic<bool> gone_{false};
};

SteadyClock::time_point DeadlineAfter(std::uint32_t ms) {
  return SteadyClock::now() + std::chrono::milliseconds(ms);
}

int RemainingMs(SteadyClock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
  return static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX));
}

PosixSerialPort::Ready PosixSerialPort::WaitFor(short events, SteadyClock::time_point deadline) {
  for (;;) {
    std::array<pollfd, 2> fds{{{fd_, events, 0}, {wakeFd_, POLLIN, 0}}};
    const int count = ::poll(fds.data(), fds.size(), RemainingMs(deadline));
    if (count < 0) {
      if (errno == EINTR) continue;
      return Ready::kGone;
    }
    if (fds[1].revents != 0) return Ready::kClosing;
    if (count == 0) {
      // poll() may wake a little early; the time-out must not end before its time.
      if (SteadyClock::now() >= deadline) return Ready::kTimedOut;
      continue;
    }
    const short got = fds[0].revents;
    if ((got & (POLLERR | POLLNVAL)) != 0) return Ready::kGone;
    if ((got & events) != 0) return Ready::kYes;
    return Ready::kGone;  // hung up
  }
}

Configured PosixSerialPort::Configure(const LineSettings& settings) {
  PortUsers::Use use(users_);
  if (!use) return Configured::Refused("the port is closed");

  const std::optional<speed_t> speed = SpeedCode(settings.baudRate);
  if (!speed) return Configured::Refused("the system has no baud rate of " + std::to_string(settings.baudRate));
  const std::optional<tcflag_t> size = CharacterSize(settings.dataBits);
  if (!size) return Configured::Refused("no data size of " + std::to_string(settings.dataBits) + " bits");
  termios wanted{};
  if (::tcgetattr(fd_, &wanted) != 0) return Configured::Refused("tcgetattr: " + SystemReason(errno));

  ::cfmakeraw(&wanted);
  ::cfsetispeed(&wanted, *speed);
  ::cfsetospeed(&wanted, *speed);
  wanted.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  wanted.c_cflag |= *size | CREAD | CLOCAL;
  if (settings.parity != Parity::kNone) wanted.c_cflag |= PARENB;
  if (settings.parity == Parity::kOdd) wanted.c_cflag |= PARODD;
  if (settings.stopBits == 2) wanted.c_cflag |= CSTOPB;
  wanted.c_iflag &= ~(IXON | IXOFF | IXANY);
  if (settings.flowControl) {
    wanted.c_cflag |= CRTSCTS;
    wanted.c_iflag |= IXON | IXOFF;
  }
  // The driver hands over every byte at once; the time-out is kept by poll().
  wanted.c_cc[VMIN] = 1;
  wanted.c_cc[VTIME] = 0;

  Configured applied = Apply(wanted);
  // A pseudo-terminal has no modem lines; that is no reason to refuse the port.
  SetModemLine(TIOCM_DTR, settings.dtr);
  SetModemLine(TIOCM_RTS, settings.rts);
  return applied;
}

Configured PosixSerialPort::Apply(const termios& wanted) {
  int result = 0;
  do {
    result = ::tcsetattr(fd_, TCSANOW, &wanted);
  } while (result != 0 && errno == EINTR);
  if (result != 0) return Configured::Refused("tcsetattr: " + SystemReason(errno));

  // tcsetattr() succeeds when any one of the changes was made: check what the driver kept.
  termios kept{};
  if (::tcgetattr(fd_, &kept) != 0) return Configured::Refused("tcgetattr: " + SystemReason(errno));
  constexpr tcflag_t kLineBits = CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | CREAD | CLOCAL;
  constexpr tcflag_t kSoftwareFlowBits = IXON | IXOFF | IXANY;
  const bool keptAll = (kept.c_cflag & kLineBits) == (wanted.c_cflag & kLineBits) &&
                       (kept.c_iflag & kSoftwareFlowBits) == (wanted.c_iflag & kSoftwareFlowBits) &&
                       ::cfgetispeed(&kept) == ::cfgetispeed(&wanted) && ::cfgetospeed(&kept) == ::cfgetospeed(&wanted);
  return keptAll ? Configured::Applied() : Configured::Refused("the driver did not keep the line settings");
}

void PosixSerialPort::SetModemLine(int line, bool active) {
  int bits = line;
  [[maybe_unused]] const int ignored = ::ioctl(fd_, active ? TIOCMBIS : TIOCMBIC, &bits);
}

std::optional<std::uint8_t> PosixSerialPort::ReadByte(std::uint32_t timeoutMs) {
  PortUsers::Use use(users_);
  if (!use || gone_) return std::nullopt;

  const auto deadline = DeadlineAfter(timeoutMs);
  for (;;) {
    switch (WaitFor(POLLIN, deadline)) {
      case Ready::kYes: break;
      case Ready::kGone: gone_ = true; return std::nullopt;
      case Ready::kTimedOut:
      case Ready::kClosing: return std::nullopt;
    }
    std::uint8_t byte = 0;
    const ssize_t count = ::read(fd_, &byte, 1);
    if (count == 1) return byte;
    if (count < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    // A terminal reads end-of-file once it has been hung up; EIO once its device has gone.
    gone_ = true;
    return std::nullopt;
  }
}

std::size_t PosixSerialPort::Write(const std::uint8_t* data, std::size_t size, std::uint32_t timeoutMs) {
  PortUsers::Use use(users_);
  if (!use || gone_) return 0;

  const auto deadline = DeadlineAfter(timeoutMs);
  std::size_t written = 0;
  while (written < size) {
    const ssize_t count = ::write(fd_, data + written, size - written);
    if (count > 0) {
      written += static_cast<std::size_t>(count);
      continue;
    }
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && errno != EAGAIN) {
      gone_ = true;
      break;
    }
    const Ready ready = WaitFor(POLLOUT, deadline);
    if (ready == Ready::kYes) continue;
    if (ready == Ready::kGone) gone_ = true;
    break;
  }
  return written;
}

void PosixSerialPort::Purge(platform::Purge what) {
  PortUsers::Use use(users_);
  if (!use) return;
  ::tcflush(fd_, what == platform::Purge::kInput ? TCIFLUSH : TCIOFLUSH);
}

void PosixSerialPort::Close() {
  users_.Close(
      [this] {
        // The counter stays set, so every wait ends now, also one that has not reached poll() yet.
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t woken = ::write(wakeFd_, &one, sizeof one);
      },
      [this] {
        // A pseudo-terminal keeps its exclusive flag past our close while its other end is open.
        [[maybe_unused]] const int ignored = ::ioctl(fd_, TIOCNXCL);
        ::close(fd_);
        ::close(wakeFd_);
        fd_ = -1;
        wakeFd_ = -1;
      });
}

}  // namespace

PosixSerialBackend::PosixSerialBackend(std::string deviceDir, std::string sysfsRoot)
    : deviceDir_(std::move(deviceDir)), sysfsRoot_(std::move(sysfsRoot)) {}

OpenResult PosixSerialBackend::Open(const std::string& path) {
  // A worker still running while the program ends opens nothing any more.
  if (IsShuttingDown()) return {nullptr, OpenError::kNoDevice, "the program is ending"};
  Descriptor device(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (device.Get() < 0) {
    const int error = errno;
    return Failure(error, "open " + path, path);
  }

  if (posix::IsUartNode(path) && IsUartWithoutHardware(device.Get())) {
    return {nullptr, OpenError::kNoDevice, path + ": the kernel reports no UART behind this port"};
  }
  // The lock keeps out every program that asks for it, root included; TIOCEXCL keeps
  // out the others that are not root.
  if (::flock(device.Get(), LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    return Failure(error, "lock " + path, path);
  }
  // Root gets past another program's TIOCEXCL; the port is that program's all the same
  // (and our close must not clear its flag).
  int exclusive = 0;
  if (::ioctl(device.Get(), TIOCGEXCL, &exclusive) == 0 && exclusive != 0) return Failure(EBUSY, path, path);
  // Fails for anything that is not a terminal, which is then not opened as a port.
  if (::ioctl(device.Get(), TIOCEXCL) != 0) {
    const int error = errno;
    return Failure(error, path, path);
  }

  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    const int error = errno;
    return Failure(error, "eventfd", path);
  }
  OpenResult opened;
  if (std::string why; !AskForLowLatency(device.Get(), why)) opened.remark = "low latency not set: " + why;
  opened.port = std::make_shared<PosixSerialPort>(device.Release(), wake);
  return opened;
}

std::string AccessAdvice(const std::string& path) {
  struct stat node {};
  if (::stat(path.c_str(), &node) != 0) return "ask for read and write access to it";
  const std::string group = GroupName(node.st_gid);
  constexpr mode_t kGroupReadWrite = S_IRGRP | S_IWGRP;
  if (node.st_gid == 0 || group.empty() || (node.st_mode & kGroupReadWrite) != kGroupReadWrite) {
    return "its device node gives no group of users read and write access: a udev rule must give it one";
  }
  return "the port belongs to the group " + group + ": join it with \"sudo adduser $USER " + group +
         "\", then log in again";
}

ISerialBackend& SystemSerialBackend() {
  static PosixSerialBackend system;
  return system;
}

}  // namespace platform
