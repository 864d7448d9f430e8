// TCP connections on a POSIX system. The socket is used without blocking: a wait is a
// poll() on the socket and on an eventfd that Interrupt() sets, so that a close of the
// port from another thread ends it at once.

#include "platform/TcpStream.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/posix/Descriptor.h"

namespace platform {
namespace {

using SteadyClock = std::chrono::steady_clock;

// What one receive takes at most; the device sends far less between two reads.
constexpr std::size_t kReceiveChunk = 4096;

std::string SystemReason(int error) {
  return std::system_category().message(error);
}

SteadyClock::time_point DeadlineAfter(std::uint32_t ms) {
  return SteadyClock::now() + std::chrono::milliseconds(ms);
}

int RemainingMs(SteadyClock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
  return static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX));
}

class PosixTcpStream final : public IByteStream {
 public:
  // Takes over the connected socket and the wake-up descriptor.
  PosixTcpStream(int socket, int wakeFd) : socket_(socket), wakeFd_(wakeFd) {}
  ~PosixTcpStream() override {
    ::close(socket_);
    ::close(wakeFd_);
  }
  PosixTcpStream(const PosixTcpStream&) = delete;
  PosixTcpStream& operator=(const PosixTcpStream&) = delete;

  std::size_t Send(const std::uint8_t* data, std::size_t size, std::uint32_t timeoutMs) override;
  Received Receive(std::vector<std::uint8_t>& into, std::uint32_t timeoutMs) override;
  void Interrupt() override {
    // The counter stays set, so every wait ends now, also one that has not begun.
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t woken = ::write(wakeFd_, &one, sizeof one);
  }

 private:
  enum class Ready { kYes, kTimedOut, kInterrupted, kBroken };
  Ready WaitFor(short events, SteadyClock::time_point deadline) const;

  int socket_;
  int wakeFd_;
};

PosixTcpStream::Ready PosixTcpStream::WaitFor(short events, SteadyClock::time_point deadline) const {
  for (;;) {
    std::array<pollfd, 2> fds{{{socket_, events, 0}, {wakeFd_, POLLIN, 0}}};
    const int count = ::poll(fds.data(), fds.size(), RemainingMs(deadline));
    if (count < 0) {
      if (errno == EINTR) continue;
      return Ready::kBroken;
    }
    if (fds[1].revents != 0) return Ready::kInterrupted;
    if (count == 0) {
      if (SteadyClock::now() >= deadline) return Ready::kTimedOut;
      continue;  // woke a little early
    }
    // A peer that has closed makes the socket readable: the receive finds out.
    if ((fds[0].revents & (events | POLLHUP)) != 0) return Ready::kYes;
    return Ready::kBroken;
  }
}

std::size_t PosixTcpStream::Send(const std::uint8_t* data, std::size_t size, std::uint32_t timeoutMs) {
  const auto deadline = DeadlineAfter(timeoutMs);
  std::size_t sent = 0;
  while (sent < size) {
    // No SIGPIPE when the server has gone: the error says it.
    const ssize_t count = ::send(socket_, data + sent, size - sent, MSG_NOSIGNAL);
    if (count > 0) {
      sent += static_cast<std::size_t>(count);
      continue;
    }
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
    if (WaitFor(POLLOUT, deadline) != Ready::kYes) break;
  }
  return sent;
}

IByteStream::Received PosixTcpStream::Receive(std::vector<std::uint8_t>& into, std::uint32_t timeoutMs) {
  const auto deadline = DeadlineAfter(timeoutMs);
  std::array<std::uint8_t, kReceiveChunk> buffer{};
  for (;;) {
    const ssize_t count = ::recv(socket_, buffer.data(), buffer.size(), 0);
    if (count > 0) {
      into.insert(into.end(), buffer.begin(), buffer.begin() + count);
      return Received::kData;
    }
    if (count == 0) return Received::kClosed;  // the server closed the connection
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Received::kClosed;
    switch (WaitFor(POLLIN, deadline)) {
      case Ready::kYes: continue;
      case Ready::kTimedOut: return Received::kTimedOut;
      case Ready::kInterrupted:
      case Ready::kBroken: return Received::kClosed;
    }
  }
}

// Connects a non-blocking socket to one address within the deadline; the errno of the
// failure, or 0.
int ConnectOne(int socket, const addrinfo& address, SteadyClock::time_point deadline) {
  if (::connect(socket, address.ai_addr, address.ai_addrlen) == 0) return 0;
  if (errno != EINPROGRESS) return errno;
  for (;;) {
    pollfd entry{socket, POLLOUT, 0};
    const int count = ::poll(&entry, 1, RemainingMs(deadline));
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return errno;
    if (count == 0) {
      if (SteadyClock::now() >= deadline) return ETIMEDOUT;
      continue;
    }
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
    return error;
  }
}

}  // namespace

ConnectResult ConnectTcp(const std::vector<TcpEndpoint>& endpoints, std::uint32_t timeoutMs) {
  const auto deadline = DeadlineAfter(timeoutMs);

  // Every address of every endpoint, in order, with the endpoint it came from.
  using AddressList = std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)>;
  std::vector<AddressList> lists;
  std::vector<std::pair<const addrinfo*, const TcpEndpoint*>> addresses;
  std::string lookupFailure;
  for (const TcpEndpoint& endpoint : endpoints) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int lookup = ::getaddrinfo(endpoint.host.c_str(), std::to_string(endpoint.port).c_str(), &hints, &found);
    if (lookup != 0) {
      const std::string why = lookup == EAI_SYSTEM ? SystemReason(errno) : ::gai_strerror(lookup);
      lookupFailure = "cannot find " + endpoint.host + ": " + why;
      continue;
    }
    lists.emplace_back(found, &::freeaddrinfo);
    for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
      addresses.emplace_back(address, &endpoint);
    }
  }
  if (addresses.empty()) return {nullptr, OpenError::kNoDevice, lookupFailure};

  int error = ETIMEDOUT;
  std::string where;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    const auto& [address, endpoint] = addresses[i];
    where = endpoint->host + " port " + std::to_string(endpoint->port);
    Descriptor socket(::socket(address->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (socket.Get() < 0) {
      error = errno;
      continue;
    }
    const std::uint32_t share = AddressShareMs(static_cast<std::uint32_t>(RemainingMs(deadline)), addresses.size() - i);
    error = ConnectOne(socket.Get(), *address, DeadlineAfter(share));
    if (error != 0) continue;

    // Every write of the port is to leave at once, as one segment where it fits.
    const int on = 1;
    ::setsockopt(socket.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
      const int reason = errno;
      return {nullptr, OpenError::kOther, "eventfd: " + SystemReason(reason)};
    }
    return {std::make_unique<PosixTcpStream>(socket.Release(), wake), OpenError::kNone, {}};
  }
  return {nullptr, OpenError::kNoDevice, "cannot connect to " + where + ": " + SystemReason(error)};
}

}  // namespace platform
