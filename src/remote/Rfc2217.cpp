/*
 * Frames a port command for Telnet, appending it so that several can share one send.
 */
#include "remote/Rfc2217.h"

#include "remote/Telnet.h"

namespace remote::rfc2217 {

void AppendCommand(std::uint8_t command, const std::vector<std::uint8_t>& value, std::vector<std::uint8_t>& out) {
  std::vector<std::uint8_t> body;
  body.reserve(2 + value.size());
  body.push_back(kComPortOption);
  body.push_back(command);
  for (const std::uint8_t b : value) body.push_back(b);
  // The 0xFF doubling happens here, so callers pass values unescaped.
  telnet::AppendSubnegotiation(body, out);
}

}  // namespace remote::rfc2217
