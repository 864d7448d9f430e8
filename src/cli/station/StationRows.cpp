#include "cli/station/StationRows.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "cli/Figures.h"
#include "cli/OneLine.h"
#include "run/ProgramState.h"

namespace cli {
namespace {

constexpr int kBarWidth = 20;
constexpr std::string_view kColumnGap = "  ";

std::string VersionText(double version) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", version);
  return text;
}

std::string Bar(double share) {
  const int filled = std::clamp(static_cast<int>(share * kBarWidth), 0, kBarWidth);
  std::string bar(static_cast<std::size_t>(filled), '#');
  bar.resize(kBarWidth, '-');
  return "[" + bar + "]";
}

}  // namespace

void ApplyEvent(PortRow& row, const Event& event) {
  if (const auto* started = std::get_if<StartedEvent>(&event.body)) {
    row.total = started->imageBytes;
  } else if (const auto* status = std::get_if<StatusEvent>(&event.body)) {
    row.status = status->text;
    row.phase = PhaseAfter(row.phase, status->entry);
  } else if (const auto* message = std::get_if<MessageEvent>(&event.body)) {
    if (message->kind == NoticeKind::kError) row.errors.push_back(OneLine(message->text));
  } else if (const auto* identified = std::get_if<IdentifiedEvent>(&event.body)) {
    row.mode = identified->application ? kModeApplication : kModeBootloader;
    row.version = identified->application ? identified->version : std::nullopt;
  } else if (const auto* progress = std::get_if<ProgressEvent>(&event.body)) {
    if (!row.transferStart) row.transferStart = event.time;
    row.transferLast = event.time;
    row.bytes = progress->bytes;
    row.total = progress->total;
  } else if (const auto* finished = std::get_if<FinishedEvent>(&event.body)) {
    row.finished = true;
    row.exitStatus = finished->exitStatus;
    row.state = finished->state;
    row.bytes = finished->bytes;
  }
  // Events this station does not know (a later korvane-cli) are passed over.
}

void EndWithoutReport(PortRow& row, Ending ending, int status, const std::string& how) {
  row.state = DeviceStateAt(row.phase, row.mode);
  switch (ending) {
    case Ending::kExited: row.exitStatus = status; break;
    case Ending::kStopped: row.exitStatus = kExitInterrupted; break;
    case Ending::kCrashed:
      row.exitStatus = kExitNoResult;
      row.failure = std::string(Say(CliText::kCrashed)) + " " + how;
      break;
    case Ending::kHung:
      row.exitStatus = kExitNoResult;
      row.failure = std::string(Say(CliText::kHung)) + " " + how;
      break;
    case Ending::kNotStarted:
      row.exitStatus = kExitNotStarted;
      row.failure = how;
      break;
  }
  if (!row.failure.empty()) row.errors.push_back(row.failure);
}

Event FinishedEventFor(const PortRow& row) {
  FinishedEvent finished{row.exitStatus.value_or(kExitNoResult), row.state, row.bytes, std::nullopt, row.failure};
  if (row.transferStart && row.transferLast) finished.transferSeconds = *row.transferLast - *row.transferStart;
  return Event{row.port, row.seconds, finished};
}

std::string DeviceBefore(const PortRow& row) {
  if (row.mode == kModeApplication) {
    std::string text(Say(CliText::kApplication));
    if (row.version) text += " " + VersionText(*row.version);
    return text;
  }
  if (row.mode == kModeBootloader) return std::string(Say(CliText::kBootloader));
  return {};
}

std::optional<double> TransferRate(const PortRow& row) {
  if (!row.transferStart || !row.transferLast || *row.transferLast <= *row.transferStart) return std::nullopt;
  return static_cast<double>(row.bytes) / (*row.transferLast - *row.transferStart);
}

std::string LiveLine(const PortRow& row, std::size_t portWidth, int columns) {
  // "application 1.02" and "Anwendung 1.02" both fit.
  constexpr std::size_t kBeforeWidth = 16;
  std::string line = PadRight(row.port, portWidth) + std::string(kColumnGap) +
                     PadRight(DeviceBefore(row), kBeforeWidth) + std::string(kColumnGap);
  const std::optional<double> rate = TransferRate(row);
  const std::string figures = Grouped(row.bytes) + " / " + Grouped(row.total) + " bytes" +
                              (rate ? std::string(kColumnGap) + RateText(*rate) : std::string());
  if (row.exitStatus) {
    line += std::string(Say(OutcomeText(*row.exitStatus)));
    if (row.bytes > 0) line += std::string(kColumnGap) + figures;
  } else if (row.phase == Phase::kUploading) {
    const double share = row.total == 0 ? 0.0 : static_cast<double>(row.bytes) / static_cast<double>(row.total);
    char percent[16];
    std::snprintf(percent, sizeof percent, "%3d %%", static_cast<int>(share * 100.0));
    line += Bar(share) + " " + percent + std::string(kColumnGap) + figures;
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
    const std::optional<double> rate = TransferRate(row);
    const std::string before = DeviceBefore(row);
    table.push_back({row.port, before.empty() ? "-" : before,
                     std::string(Say(OutcomeText(row.exitStatus.value_or(kExitNoResult)))), Grouped(row.bytes),
                     MinutesSeconds(row.seconds), rate ? RateText(*rate) : "-"});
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
  const auto notWritten = std::find_if(
      rows.begin(), rows.end(), [](const PortRow& row) { return row.exitStatus.value_or(kExitNoResult) != kExitDone; });
  if (notWritten == rows.end()) return kExitDone;
  if (interrupted) return kExitInterrupted;
  return notWritten->exitStatus.value_or(kExitNoResult);
}

}  // namespace cli
