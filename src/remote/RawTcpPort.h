#pragma once
// A serial port behind a raw TCP port (socket://HOST:PORT): the bytes cross as they
// are, and the server sets the line; there is nothing to negotiate.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "remote/StreamPort.h"

namespace remote {

class RawTcpPort final : public StreamPort {
 public:
  explicit RawTcpPort(std::unique_ptr<platform::IByteStream> stream) : StreamPort(std::move(stream)) {}

  // The line is the server's to set: whatever is asked is taken.
  platform::Configured Configure(const platform::LineSettings& settings) override;
  std::size_t Write(const std::uint8_t* data, std::size_t size, std::uint32_t timeoutMs) override;
  // Drops what has arrived; the server's own buffers cannot be reached.
  void Purge(platform::Purge what) override;

 private:
  void Decode(const std::uint8_t* bytes, std::size_t size) override { Hold(bytes, size); }
};

}  // namespace remote
