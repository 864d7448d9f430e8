/*
 * Translates what a run shows into what korvane-cli reports. PhaseAfter carries the phase from one
 * status text to the next, and DeviceStateAt and TextOf turn the phase in which the run ended into
 * a sentence about the device. Beside that, OutcomeOf reads the exit status from a closing message
 * and OutcomeText puts a status into words. Nothing is kept here: the caller holds the phase.
 */
#include "cli/RunOutcome.h"

#include <array>

#include "run/ProgramState.h"

namespace cli {
namespace {

struct OutcomeRow {
  int exitStatus;
  CliText text;
};

// A status without a row here reads as no result.
constexpr std::array kOutcomes = {
    OutcomeRow{kExitDone, CliText::kOutcomeWritten},
    OutcomeRow{kExitNotStarted, CliText::kOutcomeNotStarted},
    OutcomeRow{kExitUsage, CliText::kOutcomeUsage},
    OutcomeRow{kExitPort, CliText::kOutcomePort},
    OutcomeRow{kExitDeviceNotFound, CliText::kOutcomeDeviceNotFound},
    OutcomeRow{kExitFileRefused, CliText::kOutcomeFileRefused},
    OutcomeRow{kExitBootloaderNotStarted, CliText::kOutcomeBootloader},
    OutcomeRow{kExitTransferFailed, CliText::kOutcomeTransfer},
    OutcomeRow{kExitNoResult, CliText::kOutcomeNoResult},
    OutcomeRow{kExitNotRunning, CliText::kOutcomeNotRunning},
    OutcomeRow{kExitJournal, CliText::kOutcomeJournal},
    OutcomeRow{kExitInterrupted, CliText::kOutcomeInterrupted},
};

}  // namespace

Phase PhaseAfter(Phase current, TextEntry status) {
  switch (status) {
    case kTextPreparing: return Phase::kPreparing;
    case kTextRunning: return Phase::kUploading;
    case kTextDone: return Phase::kDone;
    // Other texts leave the phase alone; kChecking and kVerifying come from no text, so the caller
    // has to set them.
    default: return current;
  }
}

std::optional<ExitCode> OutcomeOf(const Notice& notice) {
  if (notice.text.empty()) return std::nullopt;
  // Only the first part of the text is looked at, and it must be a TextEntry.
  const auto* entry = std::get_if<TextEntry>(&notice.text.front());
  if (entry == nullptr) return std::nullopt;
  switch (*entry) {
    case kTextSuccess: return kExitDone;
    case kTextBootloaderFailed: return kExitBootloaderNotStarted;
    case kTextProgrammingFailed: return kExitTransferFailed;
    case kTextCannotReconnect: return kExitPort;
    default: return std::nullopt;
  }
}

DeviceState DeviceStateAt(Phase phase, std::uint8_t programMode) {
  switch (phase) {
    case Phase::kChecking: return DeviceState::kUnchanged;
    case Phase::kPreparing:
      // Until the upload begins the firmware is untouched. A mode other than kModeApplication
      // counts as in the bootloader, kModeNone too.
      return programMode == kModeApplication ? DeviceState::kMaybeBootloader : DeviceState::kInBootloader;
    case Phase::kUploading: return DeviceState::kIncomplete;
    case Phase::kDone:
    case Phase::kVerifying: return DeviceState::kWritten;
  }
  return DeviceState::kUnchanged;
}

CliText TextOf(DeviceState state) {
  switch (state) {
    case DeviceState::kUnchanged: return CliText::kUnchanged;
    case DeviceState::kMaybeBootloader: return CliText::kMaybeBootloader;
    case DeviceState::kInBootloader: return CliText::kInBootloader;
    case DeviceState::kIncomplete: return CliText::kIncomplete;
    case DeviceState::kWritten: return CliText::kWritten;
  }
  return CliText::kUnchanged;
}

CliText OutcomeText(int exitStatus, Success success) {
  if (exitStatus == kExitDone) {
    switch (success) {
      // Written has its text in the table's row for kExitDone. For other statuses success is
      // ignored.
      case Success::kWritten: break;
      case Success::kVerified: return CliText::kOutcomeVerified;
      case Success::kChecked: return CliText::kOutcomeChecked;
      case Success::kAlreadyCurrent: return CliText::kOutcomeAlreadyCurrent;
    }
  }
  for (const OutcomeRow& row : kOutcomes) {
    if (row.exitStatus == exitStatus) return row.text;
  }
  return CliText::kOutcomeNoResult;
}

}  // namespace cli
