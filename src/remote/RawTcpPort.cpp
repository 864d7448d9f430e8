/*
 * Carries bytes unchanged over a stream; each call first enters as a user of the port and stops
 * there if the port is closed.
 */
#include "remote/RawTcpPort.h"

namespace remote {

platform::Configured RawTcpPort::Configure(const platform::LineSettings& /*settings*/) {
  const platform::PortUsers::Use use(Users());
  return use ? platform::Configured::Applied() : platform::Configured::Refused("the port is closed");
}

std::size_t RawTcpPort::Write(const std::uint8_t* data, std::size_t size, std::uint32_t timeoutMs) {
  const platform::PortUsers::Use use(Users());
  // A closed port, a lost stream and an empty write all give 0 without reaching Send.
  if (!use || IsGone() || size == 0) return 0;
  return Send(data, size, timeoutMs);
}

void RawTcpPort::Purge(platform::Purge /*what*/) {
  const platform::PortUsers::Use use(Users());
  if (!use) return;
  const std::lock_guard lock(ReceiveLock());
  DropArrived();
}

}  // namespace remote
