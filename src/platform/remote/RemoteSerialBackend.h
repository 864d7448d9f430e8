#pragma once
// Ports on other machines, opened by name (rfc2217://HOST:PORT, socket://HOST:PORT),
// and the backend the program uses: those names to the remote ports, everything else
// to the system's own.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Serial.h"

namespace platform {

// A TCP connection that does not come up within this is given up. Lost connection
// requests are repeated after 1 s, so one repetition fits; the reconnection after the
// device's restart tries a hundred times, which stays within a few minutes for a
// server that cannot be reached at all.
inline constexpr std::uint32_t kConnectTimeoutMs = 2000;

class RemoteSerialBackend final : public ISerialBackend {
 public:
  // Connects and, with RFC 2217, negotiates port control; nothing is configured yet.
  // A malformed name, a host that cannot be found and a refused connection are
  // kNoDevice; a server that refuses port control is kOther.
  OpenResult Open(const std::string& path) override;
  // Remote ports are never listed: the user names them.
  std::vector<SerialCandidate> ListCandidates() override { return {}; }
  SerialCandidate Describe(const std::string& path) override { return {path, {}, {}}; }
};

// Sends the names of remote ports to one backend and all other paths to another.
class PortNameRouter final : public ISerialBackend {
 public:
  PortNameRouter(ISerialBackend& local, ISerialBackend& remote) : local_(local), remote_(remote) {}

  OpenResult Open(const std::string& path) override;
  std::vector<SerialCandidate> ListCandidates() override { return local_.ListCandidates(); }
  SerialCandidate Describe(const std::string& path) override;
  bool KnownAbsent(const SerialCandidate& candidate) override;
  std::string PathOfComNumber(int number) override { return local_.PathOfComNumber(number); }

 private:
  ISerialBackend& local_;
  ISerialBackend& remote_;
};

// The system's ports and the remote ones, as the program opens them by default.
ISerialBackend& SystemAndRemoteSerialBackend();

}  // namespace platform
