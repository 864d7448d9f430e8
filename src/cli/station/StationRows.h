#pragma once
// A station's picture of its ports: one row per port, filled from the event lines of the
// port's run, and what is shown of them: the live line, the summary table, the exit
// status of the whole command.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/Events.h"
#include "cli/RunOutcome.h"

namespace cli {

struct PortRow {
  std::string port;  // as the user gave it

  // From the run's events.
  Phase phase = Phase::kChecking;
  std::string status;                   // the last status text
  std::uint8_t mode = 0;                // kMode*: how the device was found
  std::optional<double> version;        // the application's version
  std::uint64_t bytes = 0;              // acknowledged
  std::uint64_t total = 0;              // the image's size
  std::optional<double> transferStart;  // the run's seconds at the first and the
  std::optional<double> transferLast;   // latest progress
  std::vector<std::string> errors;      // error messages, each on one line
  bool finished = false;                // the run reported its end

  // How it ended: from its finished event or, without one, from how its process ended.
  std::optional<int> exitStatus;
  DeviceState state = DeviceState::kUnchanged;
  std::string failure;  // why a run ended without a result, for the user
  double seconds = 0;   // the whole run, from its start to its end
};

// Takes in one event of the port's run.
void ApplyEvent(PortRow& row, const Event& event);

// A run that ended without reporting its end.
enum class Ending {
  kExited,      // its process ended with status
  kStopped,     // it was stopped at the user's request and killed after the grace
  kCrashed,     // its process was killed or crashed (how)
  kHung,        // nothing was heard from it for silentSeconds, and it was stopped
  kNotStarted,  // its process could not be started (how)
};
void EndWithoutReport(PortRow& row, Ending ending, int status, const std::string& how);

// The "finished" event a run would have reported, for one that did not.
Event FinishedEventFor(const PortRow& row);

// How the device was found: "application 1.02", "bootloader", or empty.
std::string DeviceBefore(const PortRow& row);
// Bytes per second of the transfer so far; nothing before it has taken any time.
std::optional<double> TransferRate(const PortRow& row);

// The port's live line, at most columns wide (0: no limit), its port name padded to
// portWidth.
std::string LiveLine(const PortRow& row, std::size_t portWidth, int columns);

// The table printed at the end: port, device before, outcome, bytes, time, rate.
std::string SummaryTable(const std::vector<PortRow>& rows);

// The exit status of a command with several ports: 0 when every device was written;
// 130 when the command was interrupted before that; otherwise the status of the first
// port, in command-line order, that was not written.
int StationExitStatus(const std::vector<PortRow>& rows, bool interrupted);

}  // namespace cli
