#pragma once
// The command line of korvane-cli.

#include <optional>
#include <string>
#include <vector>

namespace cli {

struct Options {
  enum class Command { kProgram, kList, kHelp };
  Command command = Command::kHelp;
  std::string port;  // "COM3", a device path or a remote port (rfc2217://HOST:PORT)
  std::string file;
};

struct ParseResult {
  std::optional<Options> options;
  std::string error;  // when there are no options: what is wrong, in English
};

ParseResult ParseOptions(const std::vector<std::string>& arguments);

}  // namespace cli
