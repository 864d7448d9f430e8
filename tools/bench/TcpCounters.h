#pragma once
// What the kernel counts for one TCP connection of this process: how many segments it
// sent with data in them, and how many it received.

#include <cstdint>
#include <optional>

namespace bench {

struct TcpCounters {
  std::uint64_t dataSegmentsOut = 0;  // tcpi_data_segs_out
  std::uint64_t segmentsIn = 0;       // tcpi_segs_in
  std::uint64_t bytesOut = 0;         // tcpi_bytes_sent: data bytes, resent ones included
};

// The counters of this process's connection to 127.0.0.1:port (TCP_INFO of the socket
// found among the process's descriptors); nothing when there is none.
std::optional<TcpCounters> CountersOfConnectionTo(std::uint16_t port);

}  // namespace bench
