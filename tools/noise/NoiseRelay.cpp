/*
 * Carries bytes both ways between a device's terminal and a new pseudo-terminal, damaging them on
 * the way. Start opens the descriptors and hands them to the object, whose constructor launches a
 * thread that runs Run until Stop. Each round polls both ends, lets Read pass new bytes through
 * the lane's fault schedule into its queue with a due time, and lets Write send on what is due.
 * The lanes belong to that thread while it runs; only lastToProgram_ is atomic and can be read
 * meanwhile.
 */
#include "NoiseRelay.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <vector>

namespace noise {
namespace {

// Reads errno, so it has to be called before CloseAll, whose close() calls may overwrite it.
std::string Reason(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// Both ends carry bytes untouched by the terminal layer: no echo, no line editing, no
// translation of CR or of control characters.
void MakeRaw(int fd) {
  termios settings{};
  // A descriptor that is no terminal is left as it is.
  if (tcgetattr(fd, &settings) != 0) return;
  cfmakeraw(&settings);
  settings.c_cflag |= CLOCAL | CREAD;
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  while (tcsetattr(fd, TCSANOW, &settings) != 0 && errno == EINTR) {
  }
}

// Skips negative descriptors, so an error path can pass everything it tried to open.
void CloseAll(std::initializer_list<int> fds) {
  for (const int fd : fds) {
    if (fd >= 0) close(fd);
  }
}

// Rounds up: with 1.2 ms left it gives 2, whereas 1 would wake poll too early and make Run spin
// through empty rounds. A moment already past gives 0.
int MsUntil(NoiseRelay::Clock::time_point at, NoiseRelay::Clock::time_point now) {
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(at - now).count();
  return static_cast<int>(std::clamp<decltype(ms)>(ms, 0, INT_MAX));
}

}  // namespace

std::unique_ptr<NoiseRelay> NoiseRelay::Start(const std::string& devicePath, const NoiseSettings& settings,
                                              std::string& error) {
  // Non-blocking, because Read drains a descriptor until EAGAIN and the one thread must not hang
  // on either end.
  const int device = open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (device < 0) {
    error = Reason("open " + devicePath);
    return nullptr;
  }
  MakeRaw(device);

  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  char name[128] = {};
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0) {
    error = Reason("making the program's pseudo-terminal");
    CloseAll({device, master});
    return nullptr;
  }
  const int slave = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (slave < 0 || wake < 0) {
    error = Reason(std::string("opening ") + name);
    CloseAll({device, master, slave, wake});
    return nullptr;
  }
  // The settings belong to the terminal rather than to this descriptor, so they also hold for the
  // program when it opens the same path.
  MakeRaw(slave);
  return std::unique_ptr<NoiseRelay>(new NoiseRelay(device, master, slave, wake, name, settings));
}

NoiseRelay::NoiseRelay(int deviceFd, int programMaster, int programSlave, int wakeFd, std::string programPath,
                       const NoiseSettings& settings)
    : deviceFd_(deviceFd),
      programMaster_(programMaster),
      programSlave_(programSlave),
      wakeFd_(wakeFd),
      programPath_(std::move(programPath)),
      toDevice_(programMaster, deviceFd, settings, Direction::kToDevice),
      toProgram_(deviceFd, programMaster, settings, Direction::kToProgram),
      lastToProgram_(Clock::now().time_since_epoch().count()) {
  // Started last, since Run uses the lanes and descriptors set up above.
  thread_ = std::thread([this] { Run(); });
}

NoiseRelay::~NoiseRelay() {
  // The thread must have ended before the descriptors are closed, or it would go on polling closed
  // or reused numbers.
  Stop();
  CloseAll({deviceFd_, programMaster_, programSlave_, wakeFd_});
}

void NoiseRelay::Stop() {
  if (!thread_.joinable()) return;
  const std::uint64_t one = 1;
  // The eventfd stays readable because its counter is never read back, so a stop written before
  // the thread reaches poll still ends it.
  [[maybe_unused]] const ssize_t woken = write(wakeFd_, &one, sizeof one);
  thread_.join();
}

NoiseRelay::Clock::time_point NoiseRelay::LastByteToProgram() const {
  return Clock::time_point(Clock::duration(lastToProgram_.load()));
}

const FaultSchedule& NoiseRelay::Schedule(Direction direction) const {
  return direction == Direction::kToDevice ? toDevice_.schedule : toProgram_.schedule;
}

const std::vector<NoiseRelay::Clock::time_point>& NoiseRelay::FaultTimes(Direction direction) const {
  return direction == Direction::kToDevice ? toDevice_.faultTimes : toProgram_.faultTimes;
}

void NoiseRelay::Run() {
  for (;;) {
    Clock::time_point now = Clock::now();
    // Every byte in a lane waits at least until the lane's stall is over; later bytes
    // queue behind it, as on a line that stopped.
    std::optional<Clock::time_point> wake;
    std::array<pollfd, 3> fds{};
    const std::array<Lane*, 2> lanes{&toDevice_, &toProgram_};
    for (std::size_t i = 0; i < lanes.size(); ++i) {
      Lane& lane = *lanes[i];
      // poll ignores a negative descriptor, so an end that has hung up does not wake the loop over
      // and over.
      fds[i] = pollfd{lane.fromGone ? -1 : lane.from, POLLIN, 0};
      // A blocked lane sets no timeout: its front byte is already due, and a timeout of 0 would
      // make the loop spin until there is room.
      if (!lane.queue.empty() && !lane.blocked && (!wake || lane.queue.front().first < *wake)) {
        wake = lane.queue.front().first;
      }
    }
    // A lane blocked on its far end waits for room there: the far end of one lane is
    // the near end of the other, so its descriptor is already in the set.
    if (toDevice_.blocked) fds[1].events |= POLLOUT;
    if (toProgram_.blocked) fds[0].events |= POLLOUT;
    // An end with nothing more to read was taken out of the set above, but the other lane still
    // has to learn about room there. The fromGone test below keeps Read away from it.
    if (fds[1].fd < 0 && toDevice_.blocked) fds[1].fd = toDevice_.to;
    if (fds[0].fd < 0 && toProgram_.blocked) fds[0].fd = toProgram_.to;
    fds[2] = pollfd{wakeFd_, POLLIN, 0};

    // With no byte waiting for its moment, poll sleeps until a descriptor has news.
    const int timeout = wake ? MsUntil(*wake, now) : -1;
    if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) return;
    if (fds[2].revents != 0) return;

    // Taken again because poll may have slept: by the old time, the bytes it waited for would not
    // be due yet.
    now = Clock::now();
    for (std::size_t i = 0; i < lanes.size(); ++i) {
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !lanes[i]->fromGone) Read(*lanes[i], now);
    }
    // Cleared before both writes; Write sets the flag again if its far end is still full.
    toProgram_.blocked = toDevice_.blocked = false;
    Write(toDevice_, now);
    if (Write(toProgram_, now)) lastToProgram_ = Clock::now().time_since_epoch().count();
  }
}

void NoiseRelay::Read(Lane& lane, Clock::time_point now) {
  std::uint8_t buffer[4096];
  for (;;) {
    const ssize_t got = read(lane.from, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) return;
    if (got <= 0) {
      // The device's end has gone (the simulator ended): a terminal reads EIO then.
      lane.fromGone = true;
      return;
    }
    for (ssize_t i = 0; i < got; ++i) {
      const Passage passage = lane.schedule.Pass(buffer[i]);
      if (passage.faulty) lane.faultTimes.push_back(now);
      // A stall that strikes during another adds to it: with the lane stalled until 1500 ms, a
      // pause of 1000 ms read at 200 ms moves the end to 2500 ms. Due times therefore never
      // decrease along the queue, which lets Write stop at the first byte that is not due.
      if (passage.pauseBefore.count() > 0) lane.stalledUntil = std::max(lane.stalledUntil, now) + passage.pauseBefore;
      const Clock::time_point due = std::max(lane.stalledUntil, now);
      for (const std::uint8_t byte : passage.bytes) lane.queue.emplace_back(due, byte);
    }
  }
}

bool NoiseRelay::Write(Lane& lane, Clock::time_point now) {
  if (lane.toGone) {
    lane.queue.clear();
    return false;
  }
  std::vector<std::uint8_t> due;
  for (auto it = lane.queue.begin(); it != lane.queue.end() && it->first <= now; ++it) due.push_back(it->second);
  std::size_t written = 0;
  while (written < due.size()) {
    const ssize_t put = write(lane.to, due.data() + written, due.size() - written);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && errno == EAGAIN) {
      lane.blocked = true;
      break;
    }
    if (put < 0) {
      lane.toGone = true;
      lane.queue.clear();
      return false;
    }
    written += static_cast<std::size_t>(put);
  }
  // Only what was taken leaves the queue: if 6 of 10 due bytes fit, the other 4 stay at the front,
  // in order, for the next round.
  lane.queue.erase(lane.queue.begin(), lane.queue.begin() + static_cast<std::ptrdiff_t>(written));
  return written > 0;
}

}  // namespace noise
