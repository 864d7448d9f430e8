// TCP connections on Windows (Winsock). The socket is used without blocking: its
// network events set one event object, and a wait is on that event and on the event
// that Interrupt() sets, so that a close of the port from another thread ends it at once.

#include "platform/TcpStream.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/win32/WideText.h"
#include "platform/win32/WinSock.h"

namespace platform {
namespace {

using SteadyClock = std::chrono::steady_clock;

// What one receive takes at most; the device sends far less between two reads.
constexpr int kReceiveChunk = 4096;
// A wait looks at the socket again at least this often: one event object serves reads
// and writes, and a network event taken by one of them must not hold up the other.
constexpr DWORD kWaitSliceMs = 100;

SteadyClock::time_point DeadlineAfter(std::uint32_t ms) {
  return SteadyClock::now() + std::chrono::milliseconds(ms);
}

// The whole time left, in milliseconds.
std::uint32_t LeftMs(SteadyClock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
  return static_cast<std::uint32_t>(std::clamp<decltype(left)>(left, 0, UINT32_MAX));
}

// The time left, in slices of a wait.
DWORD RemainingMs(SteadyClock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
  return static_cast<DWORD>(std::clamp<decltype(left)>(left, 0, kWaitSliceMs));
}

std::string SocketErrorText(int error) {
  return win32::SystemErrorText(static_cast<DWORD>(error));
}

// Winsock is started once for the process and left running.
bool StartWinsock(std::string& reason) {
  static int result = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (result != 0) reason = "WSAStartup: " + SocketErrorText(result);
  return result == 0;
}

// Owns a socket and its event until they are handed on.
struct Connection {
  SOCKET socket = INVALID_SOCKET;
  WSAEVENT event = WSA_INVALID_EVENT;
  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() {
    if (socket != INVALID_SOCKET) ::closesocket(socket);
    if (event != WSA_INVALID_EVENT) ::WSACloseEvent(event);
  }
};

class WinsockStream final : public IByteStream {
 public:
  // Takes over the connected socket, its event and the interrupt event.
  WinsockStream(SOCKET socket, WSAEVENT socketEvent, HANDLE interrupt)
      : socket_(socket), socketEvent_(socketEvent), interrupt_(interrupt) {}
  ~WinsockStream() override {
    ::closesocket(socket_);
    ::WSACloseEvent(socketEvent_);
    ::CloseHandle(interrupt_);
  }
  WinsockStream(const WinsockStream&) = delete;
  WinsockStream& operator=(const WinsockStream&) = delete;

  std::size_t Send(const std::uint8_t* data, std::size_t size, std::uint32_t timeoutMs) override;
  Received Receive(std::vector<std::uint8_t>& into, std::uint32_t timeoutMs) override;
  // Stays set, so every wait ends now, also one that has not begun.
  void Interrupt() override { ::SetEvent(interrupt_); }

 private:
  enum class Ready { kAgain, kTimedOut, kInterrupted };
  Ready WaitFor(SteadyClock::time_point deadline) const;

  SOCKET socket_;
  WSAEVENT socketEvent_;
  HANDLE interrupt_;
};

WinsockStream::Ready WinsockStream::WaitFor(SteadyClock::time_point deadline) const {
  if (::WaitForSingleObject(interrupt_, 0) == WAIT_OBJECT_0) return Ready::kInterrupted;
  if (SteadyClock::now() >= deadline) return Ready::kTimedOut;
  const std::array<HANDLE, 2> events{socketEvent_, interrupt_};
  const DWORD woken =
      ::WaitForMultipleObjects(static_cast<DWORD>(events.size()), events.data(), FALSE, RemainingMs(deadline));
  if (woken == WAIT_OBJECT_0 + 1) return Ready::kInterrupted;
  if (woken == WAIT_OBJECT_0) {
    // Takes the events and clears the event object; the operation is tried again.
    WSANETWORKEVENTS seen{};
    ::WSAEnumNetworkEvents(socket_, socketEvent_, &seen);
  }
  return Ready::kAgain;
}

std::size_t WinsockStream::Send(const std::uint8_t* data, std::size_t size, std::uint32_t timeoutMs) {
  const auto deadline = DeadlineAfter(timeoutMs);
  std::size_t sent = 0;
  while (sent < size) {
    const int piece = static_cast<int>(std::min<std::size_t>(size - sent, 1 << 30));
    const int count = ::send(socket_, reinterpret_cast<const char*>(data + sent), piece, 0);
    if (count > 0) {
      sent += static_cast<std::size_t>(count);
      continue;
    }
    if (count == SOCKET_ERROR && ::WSAGetLastError() != WSAEWOULDBLOCK) break;
    if (WaitFor(deadline) != Ready::kAgain) break;
  }
  return sent;
}

IByteStream::Received WinsockStream::Receive(std::vector<std::uint8_t>& into, std::uint32_t timeoutMs) {
  const auto deadline = DeadlineAfter(timeoutMs);
  std::array<char, kReceiveChunk> buffer{};
  for (;;) {
    const int count = ::recv(socket_, buffer.data(), static_cast<int>(buffer.size()), 0);
    if (count > 0) {
      into.insert(into.end(), buffer.begin(), buffer.begin() + count);
      return Received::kData;
    }
    if (count == 0) return Received::kClosed;  // the server closed the connection
    if (::WSAGetLastError() != WSAEWOULDBLOCK) return Received::kClosed;
    switch (WaitFor(deadline)) {
      case Ready::kAgain: continue;
      case Ready::kTimedOut: return Received::kTimedOut;
      case Ready::kInterrupted: return Received::kClosed;
    }
  }
}

// Connects the socket, whose events already go to event, to one address within the
// deadline; the Winsock error of the failure, or 0.
int ConnectOne(const Connection& connection, const addrinfo& address, SteadyClock::time_point deadline) {
  if (::connect(connection.socket, address.ai_addr, static_cast<int>(address.ai_addrlen)) == 0) return 0;
  const int error = ::WSAGetLastError();
  if (error != WSAEWOULDBLOCK) return error;
  for (;;) {
    const DWORD left = RemainingMs(deadline);
    const DWORD woken = ::WaitForSingleObject(connection.event, left);
    if (woken == WAIT_TIMEOUT) {
      if (SteadyClock::now() >= deadline) return WSAETIMEDOUT;
      continue;
    }
    WSANETWORKEVENTS seen{};
    if (::WSAEnumNetworkEvents(connection.socket, connection.event, &seen) != 0) return ::WSAGetLastError();
    if ((seen.lNetworkEvents & FD_CONNECT) != 0) return seen.iErrorCode[FD_CONNECT_BIT];
  }
}

}  // namespace

ConnectResult ConnectTcp(const std::vector<TcpEndpoint>& endpoints, std::uint32_t timeoutMs) {
  std::string reason;
  if (!StartWinsock(reason)) return {nullptr, OpenError::kOther, reason};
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
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int lookup = ::getaddrinfo(endpoint.host.c_str(), std::to_string(endpoint.port).c_str(), &hints, &found);
    if (lookup != 0) {
      lookupFailure = "cannot find " + endpoint.host + ": " + SocketErrorText(lookup);
      continue;
    }
    lists.emplace_back(found, &::freeaddrinfo);
    for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
      addresses.emplace_back(address, &endpoint);
    }
  }
  if (addresses.empty()) return {nullptr, OpenError::kNoDevice, lookupFailure};

  int error = WSAETIMEDOUT;
  std::string where;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    const auto& [address, endpoint] = addresses[i];
    where = endpoint->host + " port " + std::to_string(endpoint->port);
    Connection connection;
    connection.socket = ::WSASocketW(address->ai_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                     WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    connection.event = ::WSACreateEvent();
    if (connection.socket == INVALID_SOCKET || connection.event == WSA_INVALID_EVENT) {
      error = ::WSAGetLastError();
      continue;
    }
    // Also makes the socket non-blocking.
    if (::WSAEventSelect(connection.socket, connection.event, FD_CONNECT | FD_READ | FD_WRITE | FD_CLOSE) != 0) {
      error = ::WSAGetLastError();
      continue;
    }
    const std::uint32_t share = AddressShareMs(LeftMs(deadline), addresses.size() - i);
    error = ConnectOne(connection, *address, DeadlineAfter(share));
    if (error != 0) continue;

    // Every write of the port is to leave at once, as one segment where it fits.
    const BOOL on = TRUE;
    ::setsockopt(connection.socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    const HANDLE interrupt = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (interrupt == nullptr) {
      return {nullptr, OpenError::kOther, "CreateEvent: " + win32::SystemErrorText(::GetLastError())};
    }
    auto stream = std::make_unique<WinsockStream>(std::exchange(connection.socket, INVALID_SOCKET),
                                                  std::exchange(connection.event, WSA_INVALID_EVENT), interrupt);
    return {std::move(stream), OpenError::kNone, {}};
  }
  return {nullptr, OpenError::kNoDevice, "cannot connect to " + where + ": " + SocketErrorText(error)};
}

}  // namespace platform
