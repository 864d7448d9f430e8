/*
 * Finds this process's own TCP connection to a loopback port by walking its open descriptors, so
 * the caller needs no access to the socket that the port object holds.
 */
#include "TcpCounters.h"

#include <arpa/inet.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <charconv>
#include <filesystem>
#include <string>

namespace bench {

std::optional<TcpCounters> CountersOfConnectionTo(std::uint16_t port) {
  std::error_code error;
  // With the error argument, a directory that cannot be opened gives an empty loop and so nullopt.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    const std::string name = entry.path().filename().string();
    int fd = -1;
    if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc()) continue;
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    // getpeername fails for files, pipes and unconnected sockets, which drops them here.
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sin_family != AF_INET ||
        ntohs(peer.sin_port) != port || peer.sin_addr.s_addr != htonl(INADDR_LOOPBACK)) {
      continue;
    }
    tcp_info info{};
    socklen_t size = sizeof info;
    if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) continue;
    return TcpCounters{info.tcpi_data_segs_out, info.tcpi_segs_in, info.tcpi_bytes_sent};
  }
  return std::nullopt;
}

}  // namespace bench
