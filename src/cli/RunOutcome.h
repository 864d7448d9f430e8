#pragma once
// How far a run came and how it ended, in the terms korvane-cli reports them: the phase
// the run's status texts show, the exit status its final message stands for, and the
// state in which it leaves the device.

#include <cstdint>
#include <optional>

#include "cli/CliTexts.h"
#include "run/RunView.h"

namespace cli {

// Where a run stands. kVerifying: the image was written, and korvane-cli waits for the
// restarted device to answer with its version (--verify, --watch).
enum class Phase { kChecking, kPreparing, kUploading, kDone, kVerifying };

// What a run that ends with status 0 has done; the status alone does not tell.
enum class Success {
  kWritten,         // the image was written
  kVerified,        // written, and the restarted device runs it (--verify, --watch)
  kChecked,         // --check: the device would be programmed
  kAlreadyCurrent,  // --watch: the device already runs the image's version; nothing was sent
};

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

// The outcome in words for an exit status, and for status 0 for what the run did, for
// the summary; any status that korvane-cli does not end with is a process that ended
// without a result.
CliText OutcomeText(int exitStatus, Success success = Success::kWritten);

}  // namespace cli
