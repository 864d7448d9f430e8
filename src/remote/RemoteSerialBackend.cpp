/*
 * Opens serial ports by name. The router looks only at the scheme and passes the call to the
 * remote or the local backend. The remote one parses the name, connects, and wraps the stream in
 * the port class of its protocol.
 */
#include "remote/RemoteSerialBackend.h"

#include <memory>

#include "platform/Shutdown.h"
#include "platform/TcpStream.h"
#include "remote/RawTcpPort.h"
#include "remote/RemotePortName.h"
#include "remote/Rfc2217Port.h"

namespace remote {

platform::OpenResult RemoteSerialBackend::Open(const std::string& path) {
  // A worker still running while the program ends opens nothing any more.
  if (platform::IsShuttingDown()) return {nullptr, platform::OpenError::kNoDevice, "the program is ending"};
  const std::optional<RemotePortAddress> address = ParseRemotePortName(path);
  if (!address) return {nullptr, platform::OpenError::kNoDevice, "not a remote port name"};

  platform::ConnectResult connected = platform::ConnectTcp(address->host, address->port, kConnectTimeoutMs);
  if (!connected.stream) return {nullptr, connected.error, connected.reason};
  if (address->protocol == RemoteProtocol::kRawTcp) {
    return {std::make_shared<RawTcpPort>(std::move(connected.stream)), platform::OpenError::kNone, {}};
  }
  auto port = std::make_shared<Rfc2217Port>(std::move(connected.stream));
  std::string reason;
  // The port is handed out only after a successful negotiation; a failure here is kOther, since
  // the connection itself was made.
  if (!port->Start(reason)) return {nullptr, platform::OpenError::kOther, reason};
  return {port, platform::OpenError::kNone, {}};
}

platform::OpenResult PortNameRouter::Open(const std::string& path) {
  return HasRemotePortScheme(path) ? remote_.Open(path) : local_.Open(path);
}

platform::SerialCandidate PortNameRouter::Describe(const std::string& path) {
  return HasRemotePortScheme(path) ? remote_.Describe(path) : local_.Describe(path);
}

bool PortNameRouter::KnownAbsent(const platform::SerialCandidate& candidate) {
  return HasRemotePortScheme(candidate.path) ? remote_.KnownAbsent(candidate) : local_.KnownAbsent(candidate);
}

platform::ISerialBackend& SystemAndRemoteSerialBackend() {
  // Built once, on the first call; the router keeps a reference to remote, which is declared first
  // and so destroyed last.
  static RemoteSerialBackend remote;
  static PortNameRouter router(platform::SystemSerialBackend(), remote);
  return router;
}

}  // namespace remote
