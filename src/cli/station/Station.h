#pragma once
// Station mode: several devices programmed at once with the same image. The run's state
// is process-wide, so every port gets a korvane-cli of its own, started with
// --station-child; the station reads each one's event lines through a pipe, shows them
// (live lines on a terminal, plain lines otherwise, or the events themselves with
// --json) and ends with a summary. One port's fault, hang or crash stays in its process.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/CliOptions.h"
#include "cli/station/StationDisplay.h"
#include "cli/system/ChildProcess.h"
#include "worker/RunBounds.h"

namespace cli {

// A run says something at least this often: its longest stretch without a status text
// or a progress step is the switch into the bootloader of a device whose menu never
// answers, reconnections included (worker/RunBounds.h); a silent device ends the
// upload within about two minutes of its last byte.
inline constexpr std::uint32_t kRunSilenceLimitMs = 300'000;
static_assert(kLongestQuietRunMs < kRunSilenceLimitMs, "a run still at work would be killed as hung");
// After the stop request a run has its worker's grace and a moment to say how it left
// the device; then it is killed.
inline constexpr std::uint32_t kStopGraceMs = 3000;

struct StationSettings {
  std::vector<std::string> ports;  // as the user gave them, in that order
  std::string file;
  bool json = false;
  std::string log;  // LOG of --log, empty without
  std::uint32_t silenceLimitMs = kRunSilenceLimitMs;
  std::uint32_t stopGraceMs = kStopGraceMs;
};

using ChildStarter =
    std::function<std::unique_ptr<IChildProcess>(const std::vector<std::string>& arguments, std::string& error)>;

// The arguments of the run on one port.
std::vector<std::string> ChildArguments(const StationSettings& settings, const std::string& port);

// Runs every port to its end, or until a stop request (StopRequest.h) ends them all,
// and returns the exit status of the whole command.
int RunStation(const StationSettings& settings, const StationOutput& output, const ChildStarter& start);

// korvane-cli with several ports: a station of its own runs on this terminal, stopped by
// Ctrl-C and the like.
int ProgramStation(const Options& options);

}  // namespace cli
