#pragma once
// A connection that carries bytes both ways: a TCP connection to a port server, or in
// the tests a scripted server in virtual time.

#include <algorithm>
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

// One address is given this long at most to take a connection. Lost connection requests
// are repeated after 1 s, so one repetition fits.
inline constexpr std::uint32_t kConnectAddressMs = 2000;

// Where a port server may be reached: a host name or a numeric address, and a port.
struct TcpEndpoint {
  std::string host;
  std::uint16_t port = 0;
};

// A TCP connection with Nagle's delay off, so that every Send goes out at once, to the
// first address that takes it of those the endpoints' names stand for (in the
// resolver's order, endpoint after endpoint); gives up after timeoutMs (the name lookup
// is the system resolver's and bounded by its own time-outs). Defined by the one
// platform file that is built.
ConnectResult ConnectTcp(const std::vector<TcpEndpoint>& endpoints, std::uint32_t timeoutMs);
inline ConnectResult ConnectTcp(const std::string& host, std::uint16_t port, std::uint32_t timeoutMs) {
  return ConnectTcp({TcpEndpoint{host, port}}, timeoutMs);
}

// The time an address is given, of leftMs, when it and addressesLeft - 1 others are
// still to be tried: an equal share, and at most kConnectAddressMs. One that is silent,
// or slow to refuse (Windows takes about 2 s to report a refused loopback connection;
// localhost names ::1 first), so does not use up the time of those behind it, and one
// that fails at once leaves its share to them.
inline std::uint32_t AddressShareMs(std::uint32_t leftMs, std::size_t addressesLeft) {
  const std::uint32_t share = leftMs / static_cast<std::uint32_t>(std::max<std::size_t>(addressesLeft, 1));
  return std::min(share, kConnectAddressMs);
}

}  // namespace platform
