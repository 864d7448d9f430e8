#pragma once
// The command line of korvane-cli.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cli {

struct Options {
  enum class Command { kProgram, kList, kHelp };
  Command command = Command::kHelp;
  std::vector<std::string> ports;  // "COM3", a device path or a remote port (rfc2217://HOST:PORT);
                                   // several make a station
  std::string file;
  bool json = false;   // event lines on standard output instead of text
  std::string log;     // --log: the trace file, or with several ports its pattern
  bool check = false;  // --check: identification and file check, nothing more
  // --verify (and --watch): after the upload, wait up to verifyWaitS for the restarted
  // device to answer with the image's version.
  bool verify = false;
  std::uint32_t verifyWaitS = 0;
  bool watch = false;   // --watch: each port a slot of the production line
  bool force = false;   // --watch --force: also program a device already current
  std::string journal;  // --journal: the file every unit's record is appended to
  // The run on one port of a station (--station-child, not for users): event lines, and
  // a stop when the standard input ends. The station tells it the port's place on the
  // command line (--slot) and the image's SHA-256, which it computes once for all
  // (--image-sha256).
  bool stationChild = false;
  int slot = 1;
  std::string imageSha256;
};

struct ParseResult {
  std::optional<Options> options;
  std::string error;  // when there are no options: what is wrong, in English
};

ParseResult ParseOptions(const std::vector<std::string>& arguments);

// The log of one port of several that share LOG: the port's name, made safe for a
// file name, before LOG's extension. run.log and COM3 give run-COM3.log, /dev/ttyUSB0
// gives run-dev_ttyUSB0.log, rfc2217://bench:4001 gives run-rfc2217_bench_4001.log.
std::string LogFileForPort(const std::string& log, const std::string& port);

}  // namespace cli
