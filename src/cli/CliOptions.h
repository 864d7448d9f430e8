#pragma once
// The command line of korvane-cli.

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
  bool json = false;  // event lines on standard output instead of text
  std::string log;    // --log: the trace file, or with several ports its pattern
  // The run on one port of a station (--station-child, not for users): event lines, and
  // a stop when the standard input ends.
  bool stationChild = false;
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
