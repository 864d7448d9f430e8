#pragma once
// Ports on other machines, opened by name (rfc2217://HOST:PORT, socket://HOST:PORT),
// and the backend the program uses: those names to the remote ports, everything else
// to the system's own.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Serial.h"
#include "platform/TcpStream.h"

namespace remote {

// A port server's name is given this long to take a connection. Each of its addresses
// has a share of its own (platform::AddressShareMs), so the two that most names give
// (an IPv6 and an IPv4 address; ::1 and 127.0.0.1 for localhost) each have the full
// time of one address.
inline constexpr std::uint32_t kConnectTimeoutMs = 2 * platform::kConnectAddressMs;

class RemoteSerialBackend final : public platform::ISerialBackend {
 public:
  // Connects and, with RFC 2217, negotiates port control; nothing is configured yet.
  // A malformed name, a host that cannot be found and a refused connection are
  // kNoDevice; a server that refuses port control is kOther.
  platform::OpenResult Open(const std::string& path) override;
  // Remote ports are never listed: the user names them.
  std::vector<platform::SerialCandidate> ListCandidates() override { return {}; }
  platform::SerialCandidate Describe(const std::string& path) override { return {path, {}, {}}; }
};

// Sends the names of remote ports to one backend and all other paths to another.
class PortNameRouter final : public platform::ISerialBackend {
 public:
  PortNameRouter(platform::ISerialBackend& local, platform::ISerialBackend& remote) : local_(local), remote_(remote) {}

  platform::OpenResult Open(const std::string& path) override;
  std::vector<platform::SerialCandidate> ListCandidates() override { return local_.ListCandidates(); }
  platform::SerialCandidate Describe(const std::string& path) override;
  bool KnownAbsent(const platform::SerialCandidate& candidate) override;
  std::string PathOfComNumber(int number) override { return local_.PathOfComNumber(number); }

 private:
  platform::ISerialBackend& local_;
  platform::ISerialBackend& remote_;
};

// The system's ports and the remote ones, as the program opens them by default.
platform::ISerialBackend& SystemAndRemoteSerialBackend();

}  // namespace remote
