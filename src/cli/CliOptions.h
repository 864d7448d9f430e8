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

}  // namespace cli
