#pragma once
// A TCP server on 127.0.0.1 and a free port, for tests of the program's TCP
// connections: it takes one connection at a time and talks on it with plain calls,
// the way a port server's far end would. One file per system (posix/, win32/).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace fakes {

class LoopbackServer {
 public:
  LoopbackServer();  // listening; throws when it cannot
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::uint16_t Port() const;
  // Takes the next connection, waiting up to timeoutMs; false when none came. A
  // connection taken before is dropped.
  bool Accept(std::uint32_t timeoutMs);
  // What the client sent, until n bytes are in, it closed, or timeoutMs has passed.
  std::vector<std::uint8_t> Read(std::size_t n, std::uint32_t timeoutMs);
  void Write(const std::vector<std::uint8_t>& bytes);
  // Sends the bytes again and again, as fast as the client takes them, for ms or until
  // the client has closed; never reads. The count of bytes sent.
  std::size_t Flood(const std::vector<std::uint8_t>& bytes, std::uint32_t ms);
  // Closes the connection: the client reads the end of the stream.
  void Drop();
  // Connections are refused from now on.
  void StopListening();
  // Connection requests go unanswered from now on, as at an address where nobody
  // answers: the queue of connections not yet taken is full.
  void StopAnswering();

 private:
  struct Sockets;
  std::unique_ptr<Sockets> sockets_;
};

}  // namespace fakes
