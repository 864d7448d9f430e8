#include "cli/CliOptions.h"

namespace cli {

ParseResult ParseOptions(const std::vector<std::string>& arguments) {
  Options options;
  bool list = false;
  bool help = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    const auto value = [&](std::string& into) {
      // "--port COM3" or "--port=COM3".
      if (const auto equals = argument.find('='); equals != std::string::npos) {
        into = argument.substr(equals + 1);
        return !into.empty();
      }
      if (i + 1 >= arguments.size()) return false;
      into = arguments[++i];
      return !into.empty();
    };
    const std::string name = argument.substr(0, argument.find('='));
    if (name == "--port") {
      if (!value(options.port)) return {std::nullopt, "--port needs a port"};
    } else if (name == "--file") {
      if (!value(options.file)) return {std::nullopt, "--file needs a file"};
    } else if (argument == "--list") {
      list = true;
    } else if (argument == "--help" || argument == "-h") {
      help = true;
    } else {
      return {std::nullopt, "unknown argument: " + argument};
    }
  }

  if (help) {
    options.command = Options::Command::kHelp;
  } else if (list) {
    if (!options.port.empty() || !options.file.empty()) return {std::nullopt, "--list takes no port and no file"};
    options.command = Options::Command::kList;
  } else if (options.port.empty() || options.file.empty()) {
    return {std::nullopt, "both --port and --file are needed"};
  } else {
    options.command = Options::Command::kProgram;
  }
  return {options, {}};
}

}  // namespace cli
