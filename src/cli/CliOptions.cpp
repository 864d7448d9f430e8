/*
 * Turns the arguments of korvane-cli into an Options record or a single English reason why they
 * are refused. ParseOptions first reads the arguments from left to right and stops at the first
 * that is unknown or lacks a usable value; then it settles the command, and for a program run
 * CheckPorts and CheckCombination look at the options together. CheckPorts calls LogFileForPort,
 * so it compares the very names that function gives the logs.
 */
#include "cli/CliOptions.h"

#include <algorithm>
#include <charconv>

#include "cli/system/Files.h"
#include "line/Verify.h"

namespace cli {
namespace {

// The part of a file name that may stand in a file name on every system.
bool IsSafeInFileName(char c) {
  // The underscore need not be listed, since LogFileForPort turns refused characters into
  // underscores anyway. The point is refused too, so an IPv4 address ends up with underscores
  // between its numbers.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// What is wrong with the ports of a program command; empty when nothing is.
std::string CheckPorts(const Options& options) {
  const std::vector<std::string>& ports = options.ports;
  for (auto port = ports.begin(); port != ports.end(); ++port) {
    // Searches only the ports before this one; find returns the end of that range, which is port
    // itself, when none of them is equal.
    if (std::find(ports.begin(), port, *port) != port) return "--port " + *port + " is given twice";
  }
  if (options.stationChild && ports.size() != 1) return "--station-child runs one port";
  if (ports.size() < 2 || options.log.empty()) return {};
  for (auto port = ports.begin(); port != ports.end(); ++port) {
    const std::string log = LogFileForPort(options.log, *port);
    // Different ports can shrink to one name: /dev/ttyUSB0 and //dev/ttyUSB0 both give
    // dev_ttyUSB0, and two runs would then write to one log.
    for (auto other = ports.begin(); other != port; ++other) {
      // On Windows run-COM3.log and run-com3.log are one file.
      if (SameFileName(LogFileForPort(options.log, *other), log))
        return "--port " + *other + " and " + *port + " would share the log " + log;
    }
  }
  return {};
}

// A whole number from low to high, written as digits only.
std::optional<std::uint32_t> WholeNumber(const std::string& text, std::uint32_t low, std::uint32_t high) {
  std::uint32_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // For an unsigned number from_chars accepts neither a sign nor a leading space. It stops at the
  // s of 12s, which stop != end catches, and reports 4294967296 as out of range through error.
  if (text.empty() || error != std::errc() || stop != end || value < low || value > high) return std::nullopt;
  return value;
}

// A day: a device that has not answered by then is not restarting.
constexpr std::uint32_t kLongestVerifyWaitS = 86'400;
// Fits an int, so the cast of the --slot number loses nothing.
constexpr int kMostSlots = 1'000'000;

// What is wrong with the way the line's options are combined; empty when nothing is.
std::string CheckCombination(const Options& options, bool verifyWaitGiven) {
  if (options.check && (options.verify || options.watch))
    return "--check sends nothing after the identification, so it goes with neither --verify nor --watch";
  if (options.force && !options.watch) return "--force goes with --watch";
  // verifyWaitS holds the default when the option is absent, so only the flag can tell whether it
  // was given. --watch has already set verify and passes.
  if (verifyWaitGiven && !options.verify) return "--verify-wait goes with --verify or --watch";
  if (!options.stationChild && (options.slot != 1 || !options.imageSha256.empty()))
    return "--slot and --image-sha256 are a station's own";
  return {};
}

}  // namespace

std::string LogFileForPort(const std::string& log, const std::string& port) {
  std::string name;
  for (const char c : port) {
    const char safe = IsSafeInFileName(c) ? c : '_';
    if (safe == '_' && (name.empty() || name.back() == '_')) continue;
    name += safe;
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  if (name.empty()) name = "port";

  // The extension is what follows the last point of the file's own name, unless that
  // name starts with the point.
  const std::size_t slash = log.find_last_of("/\\");
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t point = log.rfind('.');
  // A point before nameStart belongs to a directory: logs.d/run with COM3 gives logs.d/run-COM3,
  // and .log gives .log-COM3.
  if (point == std::string::npos || point <= nameStart) return log + "-" + name;
  return log.substr(0, point) + "-" + name + log.substr(point);
}

ParseResult ParseOptions(const std::vector<std::string>& arguments) {
  Options options;
  options.verifyWaitS = line::kDefaultVerifyWaitS;
  bool list = false;
  bool help = false;
  bool verifyWaitGiven = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // Taking the next argument moves i on, so the loop does not read it again as an option. Only
    // the first equals sign splits: --file=a=b.bin gives a=b.bin. An empty value counts as
    // missing.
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
    // Options with a value are compared by this name; the plain switches compare the whole
    // argument, so --json=1 is unknown.
    const std::string name = argument.substr(0, argument.find('='));
    if (name == "--port") {
      std::string port;
      if (!value(port)) return {std::nullopt, "--port needs a port"};
      options.ports.push_back(port);
    } else if (name == "--file") {
      if (!value(options.file)) return {std::nullopt, "--file needs a file"};
    } else if (name == "--log") {
      if (!value(options.log)) return {std::nullopt, "--log needs a file"};
    } else if (name == "--journal") {
      if (!value(options.journal)) return {std::nullopt, "--journal needs a file"};
    } else if (name == "--verify-wait") {
      std::string seconds;
      const std::optional<std::uint32_t> wait =
          value(seconds) ? WholeNumber(seconds, 1, kLongestVerifyWaitS) : std::nullopt;
      if (!wait) return {std::nullopt, "--verify-wait takes whole seconds, from 1 to 86400"};
      options.verifyWaitS = *wait;
      verifyWaitGiven = true;
    } else if (name == "--slot") {
      std::string slot;
      const std::optional<std::uint32_t> number = value(slot) ? WholeNumber(slot, 1, kMostSlots) : std::nullopt;
      if (!number) return {std::nullopt, "--slot takes the port's place, from 1"};
      options.slot = static_cast<int>(*number);
    } else if (name == "--image-sha256") {
      if (!value(options.imageSha256)) return {std::nullopt, "--image-sha256 needs a digest"};
    } else if (argument == "--check") {
      options.check = true;
    } else if (argument == "--verify") {
      options.verify = true;
    } else if (argument == "--watch") {
      // Every unit on the line is verified.
      options.watch = true;
      options.verify = true;
    } else if (argument == "--force") {
      options.force = true;
    } else if (argument == "--json") {
      options.json = true;
    } else if (argument == "--station-child") {
      options.stationChild = true;
      options.json = true;
    } else if (argument == "--list") {
      list = true;
    } else if (argument == "--help" || argument == "-h") {
      help = true;
    } else {
      return {std::nullopt, "unknown argument: " + argument};
    }
  }

  // Help wins over the list and over missing options, but not over an error met in the loop above,
  // which has already returned.
  if (help) {
    options.command = Options::Command::kHelp;
  } else if (list) {
    // One argument in all means that nothing stood beside --list, not even a second --list.
    if (arguments.size() != 1) return {std::nullopt, "--list takes no other option"};
    options.command = Options::Command::kList;
  } else if (options.ports.empty() || options.file.empty()) {
    return {std::nullopt, "both --port and --file are needed"};
  } else if (std::string error = CheckPorts(options); !error.empty()) {
    return {std::nullopt, error};
  } else if (std::string wrong = CheckCombination(options, verifyWaitGiven); !wrong.empty()) {
    return {std::nullopt, wrong};
  } else {
    options.command = Options::Command::kProgram;
  }
  return {options, {}};
}

}  // namespace cli
