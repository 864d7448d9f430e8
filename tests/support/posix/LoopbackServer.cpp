/*
 * Plays the far end of a TCP connection with blocking calls that are bounded by deadlines where
 * the caller gives a time. The constructor binds and listens, Accept stores one connection, and
 * Read, Write and Flood work on that connection until Drop or the next Accept closes it. The
 * descriptors live in Sockets, where -1 means none.
 */
#include "LoopbackServer.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace fakes {

struct LoopbackServer::Sockets {
  int listening = -1;
  int connection = -1;
  int queued = -1;  // a connection that fills the queue and is never taken
  std::uint16_t port = 0;
};

namespace {

// Takes the descriptor by reference and leaves -1 in it, so closing twice does nothing and cannot
// hit a number the system has since reused.
void CloseSocket(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Waits until fd is readable; false after timeoutMs.
bool Readable(int fd, std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  pollfd entry{fd, POLLIN, 0};
  // Clamped to 0 because a negative timeout makes poll wait for ever; once the deadline has
  // passed, this only checks for data already there.
  return poll(&entry, 1, static_cast<int>(std::max<long long>(left.count(), 0))) > 0;
}

}  // namespace

LoopbackServer::LoopbackServer() : sockets_(std::make_unique<Sockets>()) {
  sockets_->listening = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The address still has port 0 here, so bind picks a free port and getsockname reads back which
  // one.
  if (sockets_->listening < 0 ||
      bind(sockets_->listening, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(sockets_->listening, 4) != 0 ||
      getsockname(sockets_->listening, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  sockets_->port = ntohs(address.sin_port);
}

LoopbackServer::~LoopbackServer() {
  CloseSocket(sockets_->queued);
  CloseSocket(sockets_->connection);
  CloseSocket(sockets_->listening);
}

std::uint16_t LoopbackServer::Port() const {
  return sockets_->port;
}

bool LoopbackServer::Accept(std::uint32_t timeoutMs) {
  // Closed before the wait, so the old connection is gone even when no new one comes.
  CloseSocket(sockets_->connection);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  if (sockets_->listening < 0 || !Readable(sockets_->listening, deadline)) return false;
  sockets_->connection = accept4(sockets_->listening, nullptr, nullptr, SOCK_CLOEXEC);
  return sockets_->connection >= 0;
}

std::vector<std::uint8_t> LoopbackServer::Read(std::size_t n, std::uint32_t timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::vector<std::uint8_t> got;
  while (got.size() < n && Readable(sockets_->connection, deadline)) {
    std::uint8_t buffer[4096];
    // Never asks for more than is still missing, so surplus bytes stay in the socket for the next
    // Read. With n = 5000 the first call takes at most 4096 bytes; if it gets them all, the next
    // asks for 904.
    const ssize_t count = recv(sockets_->connection, buffer, std::min(sizeof buffer, n - got.size()), 0);
    if (count <= 0) break;
    got.insert(got.end(), buffer, buffer + count);
  }
  return got;
}

void LoopbackServer::Write(const std::vector<std::uint8_t>& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed client
    // into an error return instead of a SIGPIPE that would end the test process.
    const ssize_t count = send(sockets_->connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (count <= 0) throw std::runtime_error("the client took no bytes");
    sent += static_cast<std::size_t>(count);
  }
}

std::size_t LoopbackServer::Flood(const std::vector<std::uint8_t>& bytes, std::uint32_t ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  std::size_t sent = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd entry{sockets_->connection, POLLOUT, 0};
    // Waits in slices of 10 ms, so the deadline is checked again even while the client reads
    // nothing.
    if (poll(&entry, 1, 10) <= 0) continue;  // the client is not taking any: wait, up to the end
    if ((entry.revents & POLLOUT) == 0) break;
    // MSG_DONTWAIT keeps a large block from holding the loop past the deadline when only part of
    // it fits.
    const ssize_t count = send(sockets_->connection, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;  // the client has closed
    if (count > 0) sent += static_cast<std::size_t>(count);
  }
  return sent;
}

void LoopbackServer::Drop() {
  CloseSocket(sockets_->connection);
}

// A connection already accepted stays open; a later Accept returns false at once.
void LoopbackServer::StopListening() {
  CloseSocket(sockets_->listening);
}

void LoopbackServer::StopAnswering() {
  // A queue of none holds one connection; the system drops the requests behind it.
  if (listen(sockets_->listening, 0) != 0) throw std::runtime_error("cannot shorten the queue");
  sockets_->queued = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(sockets_->port);
  // The kernel completes the handshake without an accept call, so this connect succeeds and its
  // connection stays in the queue. A later Accept would take it and free the place.
  if (connect(sockets_->queued, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("cannot fill the queue");
  }
}

}  // namespace fakes
