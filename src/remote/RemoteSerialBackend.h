#pragma once
// Ports on other machines, opened by name (rfc2217://HOST:PORT, socket://HOST:PORT),
// and the backend the program uses: those names to the remote ports, everything else
// to the system's own.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Serial.h"

namespace remote {

// A TCP connection that does not come up within this is given up. Lost connection
// requests are repeated after 1 s, so one repetition fits; the reconnection after the
// device's restart tries a hundred times, which stays within a few minutes for a
// server that cannot be reached at all.
inline constexpr std::uint32_t kConnectTimeoutMs = 2000;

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
