#include "cli/station/StationRows.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "cli/Figures.h"
#include "cli/OneLine.h"
#include "cli/run/EventView.h"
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

DeviceState StateNamed(const std::string& name, DeviceState otherwise) {
  for (const DeviceState state : {DeviceState::kUnchanged, DeviceState::kMaybeBootloader, DeviceState::kInBootloader,
                                  DeviceState::kIncomplete, DeviceState::kWritten}) {
    if (NameOf(state) == name) return state;
  }
  return otherwise;
}

std::string Bar(double share) {
  const int filled = std::clamp(static_cast<int>(share * kBarWidth), 0, kBarWidth);
  std::string bar(static_cast<std::size_t>(filled), '#');
  bar.resize(kBarWidth, '-');
  return "[" + bar + "]";
}

}  // namespace

bool ApplyEvent(PortRow& row, const JsonObject& event) {
  if (event.Integer("schema") != kEventSchema) return false;
  const std::string name = event.Text("event");
  if (name == "started") {
    row.total = static_cast<std::uint64_t>(std::max<std::int64_t>(0, event.Integer("image_bytes").value_or(0)));
  } else if (name == "status") {
    row.status = event.Text("text");
    if (const auto entry = event.Integer("entry")) row.phase = PhaseAfter(row.phase, static_cast<TextEntry>(*entry));
  } else if (name == "message") {
    if (event.Text("kind") == "error") row.errors.push_back(OneLine(event.Text("text")));
  } else if (name == "identified") {
    const bool application = event.Text("device") == "application";
    row.mode = application ? kModeApplication : kModeBootloader;
    row.version = application ? event.Number("version") : std::nullopt;
  } else if (name == "progress") {
    const double time = event.Number("time").value_or(0);
    if (!row.transferStart) row.transferStart = time;
    row.transferLast = time;
    row.bytes = static_cast<std::uint64_t>(std::max<std::int64_t>(0, event.Integer("bytes").value_or(0)));
    if (const auto total = event.Integer("total"))
      row.total = static_cast<std::uint64_t>(std::max<std::int64_t>(0, *total));
  } else if (name == "finished") {
    row.finished = true;
    row.exitStatus = static_cast<int>(event.Integer("exit_status").value_or(kExitNoResult));
    row.state = StateNamed(event.Text("device_state"), DeviceStateAt(row.phase, row.mode));
    if (const auto bytes = event.Integer("bytes"))
      row.bytes = static_cast<std::uint64_t>(std::max<std::int64_t>(0, *bytes));
  } else if (name.empty()) {
    return false;
  }
  // Events this station does not know (a later korvane-cli) are passed over.
  return true;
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

JsonObject FinishedEvent(const PortRow& row) {
  const int status = row.exitStatus.value_or(kExitNoResult);
  JsonObject event;
  event.Set("schema", std::int64_t{kEventSchema});
  event.Set("event", "finished");
  event.Set("port", row.port);
  event.Set("time", row.seconds);
  event.Set("outcome", std::string(OutcomeName(status)));
  event.Set("exit_status", std::int64_t{status});
  event.Set("device_state", std::string(NameOf(row.state)));
  event.Set("state_text", std::string(Say(TextOf(row.state))));
  event.Set("bytes", static_cast<std::int64_t>(row.bytes));
  if (row.transferStart && row.transferLast) {
    event.Set("transfer_seconds", *row.transferLast - *row.transferStart);
  } else {
    event.Set("transfer_seconds", nullptr);
  }
  if (!row.failure.empty()) event.Set("reason", row.failure);
  return event;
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
