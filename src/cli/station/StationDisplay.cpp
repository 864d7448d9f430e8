#include "cli/station/StationDisplay.h"

#include <algorithm>

#include "cli/CliTexts.h"
#include "cli/Figures.h"
#include "cli/OneLine.h"
#include "platform/Clock.h"

namespace cli {
namespace {

// Live lines are drawn again at most this often while the transfers run.
constexpr std::uint64_t kRedrawMs = 250;

void Put(std::FILE* to, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), to);
  std::fflush(to);
}

}  // namespace

StationDisplay::StationDisplay(const StationOutput& output, bool json, const std::vector<PortRow>& rows)
    : output_(output), json_(json), rows_(rows), tenths_(rows.size()) {
  for (const PortRow& row : rows_) portWidth_ = std::max(portWidth_, DisplayWidth(row.port));
}

void StationDisplay::Begin() {
  if (Live()) Draw();
}

void StationDisplay::Line(std::size_t port, const std::string& line, const std::optional<Event>& event) {
  const PortRow& row = rows_[port];
  if (!event) {
    Show(output_.err, row.port + ": " + line);
    return;
  }
  if (json_) {
    Put(output_.out, line + "\n");
    return;
  }
  if (const auto* message = std::get_if<MessageEvent>(&event->body)) {
    const bool error = message->kind == NoticeKind::kError;
    const std::string text = row.port + ": " + message->caption + ": " + OneLine(message->text);
    // The live lines tell the rest.
    if (error || !Live()) Show(error ? output_.err : output_.out, text);
  } else if (Live()) {
    dirty_ = true;
    const bool step = std::holds_alternative<StatusEvent>(event->body) ||
                      std::holds_alternative<FinishedEvent>(event->body) ||
                      std::holds_alternative<IdentifiedEvent>(event->body);
    if (step) Redraw(true);
  } else if (const auto* status = std::get_if<StatusEvent>(&event->body)) {
    Show(output_.out, row.port + ": " + status->text);
  } else if (std::holds_alternative<ProgressEvent>(event->body)) {
    if (tenths_[port].Due(row.run)) Show(output_.out, row.port + ": " + ProgressText(row.run, ProgressForm::kLine));
  }
}

void StationDisplay::EndedWithoutReport(std::size_t port) {
  const PortRow& row = rows_[port];
  if (json_) {
    Put(output_.out, EventLine(FinishedEventFor(row)) + "\n");
  } else if (!row.failure.empty()) {
    Show(output_.err, row.port + ": " + row.failure);
  }
  dirty_ = true;
}

void StationDisplay::Tick() {
  if (Live() && dirty_) Redraw(false);
}

void StationDisplay::End(bool interrupted) {
  if (Live()) Redraw(true);
  if (json_) return;
  if (interrupted) {
    // Each device's state, as one port's run says it after Ctrl-C.
    for (const PortRow& row : rows_) {
      std::string text = row.port + ": ";
      if (row.run.exitStatus == kExitInterrupted) text += std::string(Say(CliText::kInterrupted)) + " ";
      Show(output_.err, text + std::string(Say(TextOf(row.state))));
    }
  }
  Put(output_.out, "\n" + SummaryTable(rows_));
}

bool StationDisplay::Live() const {
  return output_.live && !json_;
}

void StationDisplay::Show(std::FILE* to, const std::string& text) {
  if (!Live()) {
    Put(to, text + "\n");
    return;
  }
  Erase();
  Put(to, text + "\n");
  Draw();
}

void StationDisplay::Redraw(bool now) {
  const std::uint64_t time = platform::Clock().NowMs();
  if (!now && time - lastDrawMs_ < kRedrawMs) return;
  Erase();
  Draw();
  lastDrawMs_ = time;
}

void StationDisplay::Erase() {
  if (!drawn_) return;
  Put(output_.out, "\r\x1b[" + std::to_string(rows_.size()) + "A\x1b[J");
  drawn_ = false;
}

void StationDisplay::Draw() {
  std::string block;
  for (const PortRow& row : rows_) block += LiveLine(row, portWidth_, output_.columns) + "\x1b[K\n";
  Put(output_.out, block);
  drawn_ = true;
  dirty_ = false;
}

}  // namespace cli
