#include "cli/station/StationRows.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "cli/Figures.h"
#include "run/ProgramState.h"

namespace cli {
namespace {

constexpr std::string_view kColumnGap = "  ";

}  // namespace

void ApplyEvent(PortRow& row, const Event& event) {
  RunProgress& run = row.run;
  if (const auto* started = std::get_if<StartedEvent>(&event.body)) {
    run = RunProgress{};
    run.total = started->imageBytes;
    row.status.clear();
    row.finished = false;
  } else if (const auto* status = std::get_if<StatusEvent>(&event.body)) {
    row.status = status->text;
    run.phase = PhaseAfter(run.phase, status->entry);
  } else if (const auto* identified = std::get_if<IdentifiedEvent>(&event.body)) {
    run.mode = identified->application ? kModeApplication : kModeBootloader;
    run.version = identified->application ? identified->version : std::nullopt;
  } else if (const auto* progress = std::get_if<ProgressEvent>(&event.body)) {
    if (!run.transferStart) run.transferStart = event.time;
    run.transferLast = event.time;
    run.bytes = progress->bytes;
    run.total = progress->total;
  } else if (const auto* finished = std::get_if<FinishedEvent>(&event.body)) {
    row.finished = true;
    run.exitStatus = finished->exitStatus;
    row.state = finished->state;
    run.bytes = finished->bytes;
  }
  // Messages are shown as they come; events this station does not know (a later
  // korvane-cli) are passed over.
  run.elapsed = event.time;
}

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

std::string LiveLine(const PortRow& row, std::size_t portWidth, int columns) {
  // "application 1.02" and "Anwendung 1.02" both fit.
  constexpr std::size_t kBeforeWidth = 16;
  const RunProgress& run = row.run;
  std::string line = PadRight(row.port, portWidth) + std::string(kColumnGap) +
                     PadRight(DeviceBefore(run), kBeforeWidth) + std::string(kColumnGap);
  if (run.exitStatus) {
    line += std::string(Say(OutcomeText(*run.exitStatus)));
    if (run.bytes.value_or(0) > 0) line += std::string(kColumnGap) + ProgressText(run, ProgressForm::kFigures);
  } else if (run.phase == Phase::kUploading) {
    line += ProgressText(run, ProgressForm::kColumn);
  } else {
    line += row.status;
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  // The last column is left free: a line that reaches it makes some terminals wrap.
  return columns > 1 ? CutToWidth(line, static_cast<std::size_t>(columns - 1)) : line;
}

std::string SummaryTable(const std::vector<PortRow>& rows) {
  constexpr std::size_t kColumns = 6;
  using Cells = std::array<std::string, kColumns>;
  // Figures are aligned to the right.
  constexpr std::array<bool, kColumns> kRight = {false, false, false, true, true, true};
  std::vector<Cells> table;
  table.push_back({std::string(Say(CliText::kColumnPort)), std::string(Say(CliText::kColumnBefore)),
                   std::string(Say(CliText::kColumnOutcome)), std::string(Say(CliText::kColumnBytes)),
                   std::string(Say(CliText::kColumnTime)), std::string(Say(CliText::kColumnRate))});
  for (const PortRow& row : rows) {
    const std::optional<double> rate = TransferRate(row.run);
    const std::string before = DeviceBefore(row.run);
    table.push_back({row.port, before.empty() ? "-" : before,
                     std::string(Say(OutcomeText(row.run.exitStatus.value_or(kExitNoResult)))),
                     Grouped(row.run.bytes.value_or(0)), MinutesSeconds(row.seconds), rate ? RateText(*rate) : "-"});
  }
  std::array<std::size_t, kColumns> widths{};
  for (const Cells& cells : table) {
    for (std::size_t i = 0; i < kColumns; ++i) widths[i] = std::max(widths[i], DisplayWidth(cells[i]));
  }
  std::string text;
  for (const Cells& cells : table) {
    std::string line;
    for (std::size_t i = 0; i < kColumns; ++i) {
      if (i > 0) line += kColumnGap;
      line += kRight[i] ? PadLeft(cells[i], widths[i]) : PadRight(cells[i], widths[i]);
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    text += line + "\n";
  }
  return text;
}

int StationExitStatus(const std::vector<PortRow>& rows, bool interrupted) {
  const auto notWritten = std::find_if(rows.begin(), rows.end(), [](const PortRow& row) {
    return row.run.exitStatus.value_or(kExitNoResult) != kExitDone;
  });
  if (notWritten == rows.end()) return kExitDone;
  if (interrupted) return kExitInterrupted;
  return notWritten->run.exitStatus.value_or(kExitNoResult);
}

}  // namespace cli
