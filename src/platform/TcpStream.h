#pragma once
// A connection that carries bytes both ways: a TCP connection to a port server, or in
// the tests a scripted server in virtual time.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Serial.h"

namespace platform {

class IByteStream {
 public:
  enum class Received {
    kData,      // at least one byte was appended
    kTimedOut,  // nothing arrived in time
    kClosed,    // the peer closed the connection, it broke, or Interrupt() was called
  };

  virtual ~IByteStream() = default;
  // Hands the bytes to the connection, waiting up to timeoutMs for room; the count taken.
  virtual std::size_t Send(const std::uint8_t* data, std::size_t size, std::uint32_t timeoutMs) = 0;
  // Appends what has arrived to into, waiting up to timeoutMs for it; a time-out of 0
  // takes only what is there.
  virtual Received Receive(std::vector<std::uint8_t>& into, std::uint32_t timeoutMs) = 0;
  // Ends every wait at once, this one and all later ones; safe from any thread. The
  // connection itself is released by the destructor.
  virtual void Interrupt() = 0;
};

struct ConnectResult {
  std::unique_ptr<IByteStream> stream;  // set when error is kNone
  OpenError error = OpenError::kNone;   // kNoDevice: no such host, refused, unreachable, no answer
  std::string reason;                   // the system's reason, for the developer
};

// A TCP connection to host:port with Nagle's delay off, so that every Send goes out at
// once; gives up after timeoutMs (the name lookup is the system resolver's and bounded
// by its own time-outs). Defined by the one platform file that is built.
ConnectResult ConnectTcp(const std::string& host, std::uint16_t port, std::uint32_t timeoutMs);

}  // namespace platform
