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
// upload within about two minutes of its last byte. A verification adds its own wait
// (--verify-wait) to the limit, and a slot of the line that waits for a device, or for
// one to be taken off, may say nothing for hours: the limit holds from a unit's
// "started" to its "finished".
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
  // What each run does beyond the window's (--check, --verify, --watch, --force).
  bool check = false;
  bool verify = false;
  std::uint32_t verifyWaitS = 0;
  bool watch = false;
  bool force = false;
  // --journal: each run records its units; the image's digest, computed once for all,
  // is given to them and, with --watch, shown at the top.
  std::string journal;
  std::string imageSha256;
  // The record of a run or a unit that ended without reporting its end (crashed, hung,
  // not started), in the journal; false, with the reason, when it could not be written.
  std::function<bool(const PortRow& row, int slot, std::string& error)> recordUnreported;
  std::uint32_t silenceLimitMs = kRunSilenceLimitMs;
  std::uint32_t stopGraceMs = kStopGraceMs;
};

using ChildStarter =
    std::function<std::unique_ptr<IChildProcess>(const std::vector<std::string>& arguments, std::string& error)>;

// The arguments of the run on the port at index of settings.ports.
std::vector<std::string> ChildArguments(const StationSettings& settings, std::size_t index);

// Runs every port to its end, or until a stop request (StopRequest.h) ends them all,
// and returns the exit status of the whole command. With --watch: 0 when no unit
// failed, else the status of the first that failed, in the order the station heard of
// them. A record that could not be written holds every run (kHoldLine: no further unit)
// and makes the status kExitJournal.
int RunStation(const StationSettings& settings, const StationOutput& output, const ChildStarter& start);

// The settings of a station for options, without the image's digest and the journal's
// own record.
StationSettings StationSettingsOf(const Options& options);

}  // namespace cli
