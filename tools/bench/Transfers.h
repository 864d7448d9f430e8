#pragma once
// One image sent to a fresh simulated device at line rate, by the program's YMODEM
// sender or by lrzsz's sz, and what the device measured of it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "TcpCounters.h"

namespace bench {

struct Setup {
  std::string devsim;             // the simulator's executable
  std::string sz;                 // lrzsz's sz; empty when there is none
  std::string ser2net;            // the port server for transfers on a remote port; empty when there is none
  bool ser2netCharDelay = false;  // ser2net keeps its default delay on the device's bytes
  std::string workDir;            // images, saved images, figures and logs
  unsigned ackDelayMs = 0;
  bool trace = false;              // the simulator traces every block in its log
  bool realtimeSimulator = false;  // the simulator runs with real-time priority
};

struct Image {
  std::string path;  // the file in workDir
  std::string name;  // its name, as block 0 carries it
  std::vector<std::uint8_t> bytes;
};

// The data phase as the device saw it on its line: from the first data block's first
// byte to the acknowledgement of the EOT.
struct LineFigures {
  std::uint64_t bytes = 0;  // all the sender put on the line in that time
  std::uint32_t blocks = 0;
  double seconds = 0;
};

struct Transfer {
  std::string failure;  // empty when the device received the image intact
  LineFigures line;
  double senderSeconds = 0;     // the sender's run from its start to its end
  double senderCpuSeconds = 0;  // user and system time it used meanwhile
  // On a remote port: what the sender's run took on the TCP connection.
  std::optional<TcpCounters> tcp;
};

Transfer SendWithOurs(const Setup& setup, const Image& image);
Transfer SendWithSz(const Setup& setup, const Image& image);
// The program's sender on a remote port: ser2net serves the simulator's terminal on
// 127.0.0.1 with RFC 2217 (its own line 9600 8N1, which the port sets to the device's).
Transfer SendThroughSer2net(const Setup& setup, const Image& image);

}  // namespace bench
