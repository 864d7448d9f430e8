#pragma once
// How far a run came and how it ended, in the terms korvane-cli reports them: the phase
// the run's status texts show, the exit status its final message stands for, and the
// state in which it leaves the device.

#include <cstdint>
#include <optional>
#include <string_view>

#include "cli/CliTexts.h"
#include "run/RunView.h"

namespace cli {

// Where a run stands.
enum class Phase { kChecking, kPreparing, kUploading, kDone };

// The phase after the run has shown a status text.
Phase PhaseAfter(Phase current, TextEntry status);

// The exit status that a message of the run stands for, if it ends the run.
std::optional<ExitCode> OutcomeOf(const Notice& notice);

enum class DeviceState {
  kUnchanged,        // nothing was sent that changes it
  kMaybeBootloader,  // it may have restarted into its bootloader; firmware unchanged
  kInBootloader,     // in its bootloader, firmware unchanged
  kIncomplete,       // the transfer was cut off: firmware incomplete
  kWritten,          // the firmware was written
};

// The state of a device whose run ended in phase; programMode is how the run found it
// (kModeApplication or kModeBootloader, kModeNone before it was identified).
DeviceState DeviceStateAt(Phase phase, std::uint8_t programMode);
// The sentence that tells the user.
CliText TextOf(DeviceState state);
// The state's name in the event lines: "unchanged", "maybe-bootloader", "bootloader",
// "incomplete", "written".
std::string_view NameOf(DeviceState state);

// The outcome's name in the event lines for an exit status: "written", "port", ...
std::string_view OutcomeName(int exitStatus);
// The outcome in words, for the summary.
CliText OutcomeText(int exitStatus);

}  // namespace cli
