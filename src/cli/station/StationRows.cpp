/*
 * Turns the events of each port's run into a row, and rows into the text and exit status a station
 * reports. ApplyEvent writes a row as events come in; when a run ends without a finished event,
 * EndWithoutReport supplies the exit status, device state and failure text in its place. The text
 * functions only read the rows, so the live line, the summary and the counters agree with each
 * other as long as the rows are up to date. In all of them an exit status that is set outranks the
 * phase: once it is there, the run is shown by its outcome.
 */
#include "cli/station/StationRows.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "cli/Figures.h"
#include "cli/OneLine.h"
#include "run/ProgramState.h"

namespace cli {
namespace {

constexpr std::string_view kColumnGap = "  ";

}  // namespace

// Each event changes only the fields it speaks for, so the row keeps what earlier events said
// until a new "started" replaces the run's record.
void ApplyEvent(PortRow& row, const Event& event) {
  RunProgress& run = row.run;
  SlotRecord& slot = row.slot;
  // With --watch an event with unit 0 belongs to the slot itself: it must neither open or close a
  // unit nor move the unit's elapsed time.
  const bool ofUnit = row.watch && event.unit > 0;
  if (const auto* started = std::get_if<StartedEvent>(&event.body)) {
    // A fresh record also drops the previous unit's exit status, version and transfer times. Were
    // the exit status kept, the text functions would go on showing the old outcome while the new
    // unit runs.
    run = RunProgress{};
    run.total = started->imageBytes;
    row.status.clear();
    row.finished = false;
    row.state = DeviceState::kUnchanged;
    if (ofUnit) {
      slot.inUnit = true;
      slot.unit = event.unit;
      ++slot.units;
      slot.waiting = false;
      slot.unusable.clear();
    }
  } else if (const auto* status = std::get_if<StatusEvent>(&event.body)) {
    row.status = status->text;
    run.phase = PhaseAfter(run.phase, status->entry);
  } else if (const auto* identified = std::get_if<IdentifiedEvent>(&event.body)) {
    run.mode = identified->application ? kModeApplication : kModeBootloader;
    // The version is kept only for a device found in its application; DeviceBefore shows none for
    // a bootloader.
    run.version = identified->application ? identified->version : std::nullopt;
  } else if (const auto* progress = std::get_if<ProgressEvent>(&event.body)) {
    // The start is taken from the first progress event only, while the last time moves with each
    // one. With progress at 2, 5 and 9 seconds the transfer spans 2 to 9.
    if (!run.transferStart) run.transferStart = event.time;
    run.transferLast = event.time;
    run.bytes = progress->bytes;
    run.total = progress->total;
  } else if (std::holds_alternative<VerifyingEvent>(event.body)) {
    run.phase = Phase::kVerifying;
  } else if (const auto* verified = std::get_if<VerifiedEvent>(&event.body)) {
    run.versionAfter = verified->version;
  } else if (const auto* finished = std::get_if<FinishedEvent>(&event.body)) {
    row.finished = true;
    run.exitStatus = finished->exitStatus;
    run.success = finished->success;
    row.state = finished->state;
    run.bytes = finished->bytes;
    // The unit must still be open, so a second "finished" for it, or one after
    // CountUnreportedUnit, is not counted again.
    if (ofUnit && slot.inUnit) {
      slot.inUnit = false;
      // The exit status is tested first: a unit that did not end with kExitDone is failed whatever
      // its success value says. Each closed unit thus lands in exactly one of the three counts.
      if (finished->exitStatus != kExitDone) {
        ++slot.failed;
      } else if (finished->success == Success::kAlreadyCurrent) {
        ++slot.alreadyCurrent;
      } else {
        ++slot.verified;
      }
    }
  } else if (std::holds_alternative<WaitingEvent>(event.body)) {
    slot.waiting = true;
    slot.unusable.clear();
  } else if (const auto* unusable = std::get_if<PortUnusableEvent>(&event.body)) {
    // The waiting flag is left as it was; SlotLine looks at the reason before it looks at waiting,
    // so the reason is what shows.
    slot.unusable = unusable->reason;
  }
  // Messages are shown as they come; events this station does not know (a later
  // korvane-cli) are passed over. A slot's own events are timed from the slot's start,
  // not from a unit's.
  if (!row.watch || ofUnit) run.elapsed = event.time;
}

void CountUnreportedUnit(PortRow& row) {
  // Closing the unit here makes a repeated call harmless, and a slot that was between units gains
  // no failure.
  if (!row.slot.inUnit) return;
  row.slot.inUnit = false;
  ++row.slot.failed;
}

// The device's state is worked out from the last phase and mode the events gave, since nothing
// later is known. The status argument counts only for kExited; how is used only for a crash, a
// hang or a failed start, and the other endings leave the failure text alone.
void EndWithoutReport(PortRow& row, Ending ending, int status, const std::string& how) {
  row.state = DeviceStateAt(row.run.phase, row.run.mode);
  switch (ending) {
    case Ending::kExited: row.run.exitStatus = status; break;
    case Ending::kStopped: row.run.exitStatus = kExitInterrupted; break;
    case Ending::kCrashed:
      row.run.exitStatus = kExitNoResult;
      row.failure = std::string(Say(CliText::kCrashed)) + " " + how;
      break;
    case Ending::kHung:
      row.run.exitStatus = kExitNoResult;
      row.failure = std::string(Say(CliText::kHung)) + " " + how;
      break;
    case Ending::kNotStarted:
      row.run.exitStatus = kExitNotStarted;
      row.failure = how;
      break;
  }
}

// Reads what EndWithoutReport stored, so it belongs after that call and after the row's seconds
// are set. Without an exit status the event carries kExitNoResult, and without a byte count 0.
Event FinishedEventFor(const PortRow& row) {
  return Event{row.port, row.seconds,
               FinishedEvent{row.run.exitStatus.value_or(kExitNoResult), row.state, row.run.bytes.value_or(0),
                             TransferSeconds(row.run), row.failure}};
}

std::string DeviceBefore(const RunProgress& run) {
  if (run.mode == kModeApplication) {
    std::string text(Say(CliText::kApplication));
    if (run.version) text += " " + VersionText(*run.version);
    return text;
  }
  if (run.mode == kModeBootloader) return std::string(Say(CliText::kBootloader));
  return {};
}

std::string UnitStateText(const PortRow& row) {
  const RunProgress& run = row.run;
  // An exit status not yet set compares unequal to kExitDone, so a run under way falls through to
  // the phase tests below.
  if (run.exitStatus == kExitDone) {
    if (run.success == Success::kAlreadyCurrent) return std::string(Say(CliText::kSlotAlreadyCurrent));
    std::string text(Say(CliText::kSlotDone));
    if (run.versionAfter) text += " (" + VersionText(*run.versionAfter) + ")";
    return text;
  }
  if (run.exitStatus) {
    return std::string(Say(CliText::kSlotFailed)) + " (" + std::string(Say(OutcomeText(*run.exitStatus))) + ")";
  }
  if (run.phase == Phase::kVerifying) return std::string(Say(CliText::kSlotVerifying));
  if (run.phase == Phase::kUploading) return ProgressText(run, ProgressForm::kColumn);
  return row.status;
}

namespace {

// "application 1.02" and "Anwendung 1.02" both fit.
constexpr std::size_t kBeforeWidth = 16;

std::string SlotLine(const PortRow& row) {
  const SlotRecord& slot = row.slot;
  // A finished unit stays on the line until the slot reports waiting or an unusable port. After
  // unit 3 ends, inUnit is false but unit is still 3, so its result remains readable while the
  // device is taken off.
  const bool unitShown = slot.inUnit || (slot.unit > 0 && !slot.waiting && slot.unusable.empty());
  if (unitShown) {
    return std::string(Say(CliText::kUnit)) + " " + std::to_string(slot.unit) + std::string(kColumnGap) +
           PadRight(DeviceBefore(row.run), kBeforeWidth) + std::string(kColumnGap) + UnitStateText(row);
  }
  if (!slot.unusable.empty()) return std::string(Say(CliText::kSlotUnusable)) + " " + OneLine(slot.unusable);
  if (slot.waiting) return std::string(Say(CliText::kSlotWaiting));
  // A slot that could not begin (a port that names nothing, say).
  if (row.run.exitStatus) return std::string(Say(OutcomeText(*row.run.exitStatus)));
  return {};
}

}  // namespace

// The outcome is tested before the phase because a finished run keeps the last phase it reached.
// The cut comes last, on the whole line: 80 columns leave 79, while a width of 0 or 1 cuts
// nothing.
std::string LiveLine(const PortRow& row, std::size_t portWidth, int columns) {
  const RunProgress& run = row.run;
  std::string line = PadRight(row.port, portWidth) + std::string(kColumnGap);
  if (row.watch) {
    line += SlotLine(row);
  } else {
    line += PadRight(DeviceBefore(run), kBeforeWidth) + std::string(kColumnGap);
    if (run.exitStatus) {
      line += std::string(Say(OutcomeText(*run.exitStatus, run.success)));
      // A run that ended before any byte was transferred shows its outcome alone, without figures
      // of zero.
      if (run.bytes.value_or(0) > 0) line += std::string(kColumnGap) + ProgressText(run, ProgressForm::kFigures);
    } else if (run.phase == Phase::kVerifying) {
      line += std::string(Say(CliText::kSlotVerifying));
    } else if (run.phase == Phase::kUploading) {
      line += ProgressText(run, ProgressForm::kColumn);
    } else {
      line += row.status;
    }
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  // The last column is left free: a line that reaches it makes some terminals wrap.
  return columns > 1 ? CutToWidth(line, static_cast<std::size_t>(columns - 1)) : line;
}

namespace {

// Rows of cells as a table: each column as wide as its widest cell, the figures right.
template <std::size_t kColumns>
std::string Table(const std::vector<std::array<std::string, kColumns>>& table,
                  const std::array<bool, kColumns>& right) {
  // Widths start at zero and grow over all rows, the header included, before any line is built.
  // Cells of widths 4, 7 and 5 in one column make it 7 wide.
  std::array<std::size_t, kColumns> widths{};
  for (const auto& cells : table) {
    for (std::size_t i = 0; i < kColumns; ++i) widths[i] = std::max(widths[i], DisplayWidth(cells[i]));
  }
  std::string text;
  for (const auto& cells : table) {
    std::string line;
    for (std::size_t i = 0; i < kColumns; ++i) {
      if (i > 0) line += kColumnGap;
      line += right[i] ? PadLeft(cells[i], widths[i]) : PadRight(cells[i], widths[i]);
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    text += line + "\n";
  }
  return text;
}

std::string SlotSummary(const std::vector<PortRow>& rows) {
  std::vector<std::array<std::string, 5>> table;
  table.push_back({std::string(Say(CliText::kColumnPort)), std::string(Say(CliText::kColumnUnits)),
                   std::string(Say(CliText::kColumnVerified)), std::string(Say(CliText::kColumnFailed)),
                   std::string(Say(CliText::kColumnAlreadyCurrent))});
  for (const PortRow& row : rows) {
    const SlotRecord& slot = row.slot;
    table.push_back({row.port, std::to_string(slot.units), std::to_string(slot.verified), std::to_string(slot.failed),
                     std::to_string(slot.alreadyCurrent)});
  }
  return Table<5>(table, {false, true, true, true, true});
}

}  // namespace

std::string SummaryTable(const std::vector<PortRow>& rows) {
  // The first row decides for the whole table, so rows with and without watch must not be mixed.
  // With no rows the result is the header of the six-column table.
  if (!rows.empty() && rows.front().watch) return SlotSummary(rows);
  std::vector<std::array<std::string, 6>> table;
  table.push_back({std::string(Say(CliText::kColumnPort)), std::string(Say(CliText::kColumnBefore)),
                   std::string(Say(CliText::kColumnOutcome)), std::string(Say(CliText::kColumnBytes)),
                   std::string(Say(CliText::kColumnTime)), std::string(Say(CliText::kColumnRate))});
  for (const PortRow& row : rows) {
    const std::optional<double> rate = TransferRate(row.run);
    const std::string before = DeviceBefore(row.run);
    // A dash stands for a device never identified and for a rate that cannot be given. A run
    // without an exit status is listed with the outcome of kExitNoResult.
    table.push_back({row.port, before.empty() ? "-" : before,
                     std::string(Say(OutcomeText(row.run.exitStatus.value_or(kExitNoResult), row.run.success))),
                     Grouped(row.run.bytes.value_or(0)), MinutesSeconds(row.seconds), rate ? RateText(*rate) : "-"});
  }
  // Figures are aligned to the right.
  return Table<6>(table, {false, false, false, true, true, true});
}

std::string CountersLine(const std::vector<PortRow>& rows) {
  // An empty slot record serves as the running total; its counts start at zero. A unit still under
  // way is in none of the three sums.
  SlotRecord all;
  for (const PortRow& row : rows) {
    all.verified += row.slot.verified;
    all.failed += row.slot.failed;
    all.alreadyCurrent += row.slot.alreadyCurrent;
  }
  const std::string gap = "   ";
  return std::string(Say(CliText::kColumnVerified)) + " " + std::to_string(all.verified) + gap +
         std::string(Say(CliText::kColumnFailed)) + " " + std::to_string(all.failed) + gap +
         std::string(Say(CliText::kColumnAlreadyCurrent)) + " " + std::to_string(all.alreadyCurrent);
}

int StationExitStatus(const std::vector<PortRow>& rows, bool interrupted) {
  const auto notWritten = std::find_if(rows.begin(), rows.end(), [](const PortRow& row) {
    return row.run.exitStatus.value_or(kExitNoResult) != kExitDone;
  });
  // Tested before the interruption: a stop request that came after every row had reached kExitDone
  // does not spoil the result. No rows at all also give kExitDone. If the second and third of
  // three rows failed, the second one's status is returned, or kExitInterrupted when interrupted
  // is set.
  if (notWritten == rows.end()) return kExitDone;
  if (interrupted) return kExitInterrupted;
  return notWritten->run.exitStatus.value_or(kExitNoResult);
}

}  // namespace cli
