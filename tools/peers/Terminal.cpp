/*
 * Sets up a terminal as a raw, blocking descriptor, then starts the download on it and consumes
 * input up to the byte that shows the receiver is ready.
 */
#include "Terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>

namespace peers {

int OpenRawTerminal(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  termios settings{};
  if (tcgetattr(fd, &settings) != 0) {
    close(fd);
    return -1;
  }
  cfmakeraw(&settings);
  cfsetispeed(&settings, B230400);
  cfsetospeed(&settings, B230400);
  settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CRTSCTS);
  settings.c_cflag |= CS8 | CSTOPB | CLOCAL | CREAD;
  settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  // A read blocks until at least one byte is there, with no timeout of its own.
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &settings) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool StartReceiver(int fd, std::chrono::milliseconds timeout) {
  if (write(fd, "1", 1) != 1) return false;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Rounded up, so 0.4 ms left still polls for 1 ms instead of counting as expired.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    pollfd entry{fd, POLLIN, 0};
    if (left <= 0 || poll(&entry, 1, static_cast<int>(left)) <= 0) return false;
    std::uint8_t byte = 0;
    // Single-byte reads leave whatever follows the 'C' for the descriptor's next reader.
    if (read(fd, &byte, 1) != 1) return false;
    if (byte == 'C') return true;
  }
}

}  // namespace peers
