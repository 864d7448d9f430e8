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
#include "cli/RunProgress.h"

namespace cli {

// --watch: a slot's own state beside the record of its current or last unit.
struct SlotRecord {
  bool waiting = false;  // no device on the port, or the port not there yet
  std::string unusable;  // the port is there but cannot be used now: why
  bool inUnit = false;   // a unit's attempt is under way: from its "started" to its "finished"
  int unit = 0;          // the unit under way, or the last one
  int units = 0;         // units that arrived
  int verified = 0;
  int failed = 0;
  int alreadyCurrent = 0;
};

struct PortRow {
  std::string port;    // as the user gave it
  bool watch = false;  // a slot of the line (--watch), whose runs are its units
  SlotRecord slot;

  // From the run's events: the record of the run, whose exitStatus is from its finished
  // event or, without one, from how its process ended.
  RunProgress run;
  std::string status;     // the last status text
  bool finished = false;  // the run reported its end

  DeviceState state = DeviceState::kUnchanged;  // the device as the run left it
  std::string failure;                          // why a run ended without a result, for the user
  double seconds = 0;                           // the whole run, from its start to its end
};

// Takes in one event of the port's run. A run that starts again (each unit of a slot,
// with --watch) begins a new record. With --watch a unit's "finished" is counted in the
// slot's record.
void ApplyEvent(PortRow& row, const Event& event);

// A slot's unit ended without reporting its end (its process crashed, hung or was
// stopped): it counts as failed with the row's status, which EndWithoutReport set.
void CountUnreportedUnit(PortRow& row);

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
std::string DeviceBefore(const RunProgress& run);

// --watch: how the slot's current or last unit stands, "done: take it off (1.05)".
std::string UnitStateText(const PortRow& row);

// The port's live line, at most columns wide (0: no limit), its port name padded to
// portWidth.
std::string LiveLine(const PortRow& row, std::size_t portWidth, int columns);

// The table printed at the end: port, device before, outcome, bytes, time, rate; with
// --watch per slot the units that arrived, were verified, failed or were already
// current.
std::string SummaryTable(const std::vector<PortRow>& rows);

// --watch: the counts of the whole command, "Verified 3  Failed 1  Already current 2".
std::string CountersLine(const std::vector<PortRow>& rows);

// The exit status of a command with several ports: 0 when every device was written
// (or checked, or verified); 130 when the command was interrupted before that;
// otherwise the status of the first port, in command-line order, that was not.
int StationExitStatus(const std::vector<PortRow>& rows, bool interrupted);

}  // namespace cli
