#include "LoopbackServer.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "platform/win32/WinSock.h"

namespace fakes {

struct LoopbackServer::Sockets {
  SOCKET listening = INVALID_SOCKET;
  SOCKET connection = INVALID_SOCKET;
  SOCKET queued = INVALID_SOCKET;  // a connection that fills the queue and is never taken
  std::uint16_t port = 0;
};

namespace {

void CloseSocket(SOCKET& socket) {
  if (socket != INVALID_SOCKET) closesocket(socket);
  socket = INVALID_SOCKET;
}

// Waits until socket is readable; false after the deadline.
bool Readable(SOCKET socket, std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
  const long long us = std::max<long long>(left.count(), 0);
  timeval timeout{static_cast<long>(us / 1'000'000), static_cast<long>(us % 1'000'000)};
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(socket, &readable);
  return select(0, &readable, nullptr, nullptr, &timeout) > 0;
}

}  // namespace

LoopbackServer::LoopbackServer() : sockets_(std::make_unique<Sockets>()) {
  WSADATA data{};
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("WSAStartup failed");
  sockets_->listening = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  if (sockets_->listening == INVALID_SOCKET ||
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
  WSACleanup();
}

std::uint16_t LoopbackServer::Port() const {
  return sockets_->port;
}

bool LoopbackServer::Accept(std::uint32_t timeoutMs) {
  CloseSocket(sockets_->connection);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  if (sockets_->listening == INVALID_SOCKET || !Readable(sockets_->listening, deadline)) return false;
  sockets_->connection = accept(sockets_->listening, nullptr, nullptr);
  return sockets_->connection != INVALID_SOCKET;
}

std::vector<std::uint8_t> LoopbackServer::Read(std::size_t n, std::uint32_t timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::vector<std::uint8_t> got;
  while (got.size() < n && Readable(sockets_->connection, deadline)) {
    char buffer[4096];
    const int count = recv(sockets_->connection, buffer, static_cast<int>(std::min(sizeof buffer, n - got.size())), 0);
    if (count <= 0) break;
    got.insert(got.end(), buffer, buffer + count);
  }
  return got;
}

void LoopbackServer::Write(const std::vector<std::uint8_t>& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const int count = send(sockets_->connection, reinterpret_cast<const char*>(bytes.data() + sent),
                           static_cast<int>(bytes.size() - sent), 0);
    if (count <= 0) throw std::runtime_error("the client took no bytes");
    sent += static_cast<std::size_t>(count);
  }
}

std::size_t LoopbackServer::Flood(const std::vector<std::uint8_t>& bytes, std::uint32_t ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  u_long nonBlocking = 1;
  ioctlsocket(sockets_->connection, FIONBIO, &nonBlocking);
  std::size_t sent = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    fd_set writable;
    FD_ZERO(&writable);
    FD_SET(sockets_->connection, &writable);
    timeval slice{0, 10'000};
    if (select(0, nullptr, &writable, nullptr, &slice) <= 0) continue;  // the client is not taking any
    const int count =
        send(sockets_->connection, reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()), 0);
    if (count == SOCKET_ERROR && WSAGetLastError() != WSAEWOULDBLOCK) break;  // the client has closed
    if (count > 0) sent += static_cast<std::size_t>(count);
  }
  nonBlocking = 0;
  ioctlsocket(sockets_->connection, FIONBIO, &nonBlocking);
  return sent;
}

void LoopbackServer::Drop() {
  CloseSocket(sockets_->connection);
}

void LoopbackServer::StopListening() {
  CloseSocket(sockets_->listening);
}

void LoopbackServer::StopAnswering() {
  // A queue of none holds one connection; the system drops the requests behind it.
  if (listen(sockets_->listening, 0) != 0) throw std::runtime_error("cannot shorten the queue");
  sockets_->queued = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(sockets_->port);
  if (connect(sockets_->queued, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("cannot fill the queue");
  }
}

}  // namespace fakes
