#pragma once
// Names of serial ports on other machines, typed by the user like a device path:
//   rfc2217://HOST:PORT  a port behind an RFC 2217 server (a serial device server, ser2net);
//                        the program sets the line through the protocol
//   socket://HOST:PORT   a raw TCP port; the server sets the line
// HOST is a host name, an IPv4 address or an IPv6 address in brackets ([::1]); PORT is
// 1 to 65535. Nothing else may stand in a name: no user, path, query or blanks.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace remote {

enum class RemoteProtocol {
  kRfc2217,  // Telnet with the COM-PORT-OPTION
  kRawTcp,   // the bytes as they are
};

struct RemotePortAddress {
  RemoteProtocol protocol = RemoteProtocol::kRfc2217;
  std::string host;  // an IPv6 address without its brackets
  std::uint16_t port = 0;
};

// True for a text that begins as a remote port name does, whether the rest is well
// formed or not: such a text is never a local port.
bool HasRemotePortScheme(std::string_view text);

// The address that a well-formed name gives; nothing for any other text.
std::optional<RemotePortAddress> ParseRemotePortName(std::string_view text);

}  // namespace remote
