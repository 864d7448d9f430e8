#include "cli/RunOutcome.h"

#include <array>

#include "run/ProgramState.h"

namespace cli {
namespace {

struct OutcomeRow {
  int exitStatus;
  std::string_view name;
  CliText text;
};

constexpr std::array kOutcomes = {
    OutcomeRow{kExitDone, "written", CliText::kOutcomeWritten},
    OutcomeRow{kExitNotStarted, "not-started", CliText::kOutcomeNotStarted},
    OutcomeRow{kExitUsage, "usage", CliText::kOutcomeUsage},
    OutcomeRow{kExitPort, "port", CliText::kOutcomePort},
    OutcomeRow{kExitDeviceNotFound, "device-not-found", CliText::kOutcomeDeviceNotFound},
    OutcomeRow{kExitFileRefused, "file-refused", CliText::kOutcomeFileRefused},
    OutcomeRow{kExitBootloaderNotStarted, "bootloader-not-started", CliText::kOutcomeBootloader},
    OutcomeRow{kExitTransferFailed, "transfer-failed", CliText::kOutcomeTransfer},
    OutcomeRow{kExitNoResult, "no-result", CliText::kOutcomeNoResult},
    OutcomeRow{kExitInterrupted, "interrupted", CliText::kOutcomeInterrupted},
};

const OutcomeRow& RowOf(int exitStatus) {
  for (const OutcomeRow& row : kOutcomes) {
    if (row.exitStatus == exitStatus) return row;
  }
  // Any other status is a process that did not end the way korvane-cli ends.
  for (const OutcomeRow& row : kOutcomes) {
    if (row.exitStatus == kExitNoResult) return row;
  }
  return kOutcomes.front();
}

}  // namespace

Phase PhaseAfter(Phase current, TextEntry status) {
  switch (status) {
    case kTextPreparing: return Phase::kPreparing;
    case kTextRunning: return Phase::kUploading;
    case kTextDone: return Phase::kDone;
    default: return current;
  }
}

std::optional<ExitCode> OutcomeOf(const Notice& notice) {
  if (notice.text.empty()) return std::nullopt;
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
      return programMode == kModeApplication ? DeviceState::kMaybeBootloader : DeviceState::kInBootloader;
    case Phase::kUploading: return DeviceState::kIncomplete;
    case Phase::kDone: return DeviceState::kWritten;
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

std::string_view NameOf(DeviceState state) {
  switch (state) {
    case DeviceState::kUnchanged: return "unchanged";
    case DeviceState::kMaybeBootloader: return "maybe-bootloader";
    case DeviceState::kInBootloader: return "bootloader";
    case DeviceState::kIncomplete: return "incomplete";
    case DeviceState::kWritten: return "written";
  }
  return "unchanged";
}

std::string_view OutcomeName(int exitStatus) {
  return RowOf(exitStatus).name;
}

CliText OutcomeText(int exitStatus) {
  return RowOf(exitStatus).text;
}

}  // namespace cli
