/*
 * Opens serial ports by name, remote or local. The router looks only at the name's scheme and
 * passes the call on; the remote backend parses the name, connects by TCP and starts the port, and
 * the first step that fails ends the attempt with its reason.
 */
#include "platform/remote/RemoteSerialBackend.h"

#include <memory>

#include "platform/Shutdown.h"
#include "platform/remote/ByteStream.h"
#include "platform/remote/RemotePortName.h"
#include "platform/remote/RemoteSerialPort.h"

namespace platform {

OpenResult RemoteSerialBackend::Open(const std::string& path) {
  // A worker still running while the program ends opens nothing any more.
  if (IsShuttingDown()) return {nullptr, OpenError::kNoDevice, "the program is ending"};
  const std::optional<RemotePortAddress> address = ParseRemotePortName(path);
  if (!address) return {nullptr, OpenError::kNoDevice, "not a remote port name"};

  ConnectResult connected = ConnectTcp(address->host, address->port, kConnectTimeoutMs);
  if (!connected.stream) return {nullptr, connected.error, connected.reason};
  auto port = std::make_shared<RemoteSerialPort>(std::move(connected.stream), address->protocol);
  std::string reason;
  if (!port->Start(reason)) return {nullptr, OpenError::kOther, reason};
  return {port, OpenError::kNone, {}};
}

OpenResult PortNameRouter::Open(const std::string& path) {
  // A malformed name with a remote scheme also goes to the remote backend and fails there; it is
  // never tried as a system path.
  return HasRemotePortScheme(path) ? remote_.Open(path) : local_.Open(path);
}

SerialCandidate PortNameRouter::Describe(const std::string& path) {
  return HasRemotePortScheme(path) ? remote_.Describe(path) : local_.Describe(path);
}

bool PortNameRouter::KnownAbsent(const SerialCandidate& candidate) {
  return HasRemotePortScheme(candidate.path) ? remote_.KnownAbsent(candidate) : local_.KnownAbsent(candidate);
}

ISerialBackend& SystemAndRemoteSerialBackend() {
  // Declared before the router, which keeps a reference to it, so it is built first and destroyed
  // last.
  static RemoteSerialBackend remote;
  static PortNameRouter router(SystemSerialBackend(), remote);
  return router;
}

}  // namespace platform
