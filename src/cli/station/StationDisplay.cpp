/*
 * Shows the station's rows in one of three forms: event lines with --json, plain lines, or a block
 * of live lines redrawn in place. The caller brings a row up to date before it calls Line or
 * EndedWithoutReport, because the texts are made from the row. In the live form a text that has to
 * stay goes through Show, which lifts the block, writes the text and draws the block again below
 * it; Tick draws the changes that were held back.
 */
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
  // Flushed each time, so that texts sent to the output and the error stream appear in the order
  // they were written.
  std::fwrite(text.data(), 1, text.size(), to);
  std::fflush(to);
}

}  // namespace

StationDisplay::StationDisplay(const StationOutput& output, bool json, const std::vector<PortRow>& rows)
    : output_(output), json_(json), rows_(rows), tenths_(rows.size()) {
  for (const PortRow& row : rows_) portWidth_ = std::max(portWidth_, DisplayWidth(row.port));
}

void StationDisplay::Begin(const std::string& imageFile, const std::string& imageSha256) {
  if (!json_ && !imageFile.empty()) {
    std::string head = std::string(Say(CliText::kImageHead)) + " " + imageFile;
    if (!imageSha256.empty()) head += "  SHA-256 " + imageSha256;
    Put(output_.out, head + "\n");
  }
  if (Live()) Draw();
}

void StationDisplay::Line(std::size_t port, const std::string& line, const std::optional<Event>& event) {
  const PortRow& row = rows_[port];
  // A line that is no event goes to the error stream even with --json, so that the output carries
  // nothing but events.
  if (!event) {
    Show(output_.err, row.port + ": " + line);
    return;
  }
  if (json_) {
    Put(output_.out, line + "\n");
    return;
  }
  // "COM3: " or, for a unit of a slot, "COM3: unit 2: ".
  std::string who = row.port + ": ";
  if (event->unit > 0) who += std::string(Say(CliText::kUnit)) + " " + std::to_string(event->unit) + ": ";
  const EventBody& body = event->body;
  if (const auto* message = std::get_if<MessageEvent>(&body)) {
    const bool error = message->kind == NoticeKind::kError;
    const std::string text = who + message->caption + ": " + OneLine(message->text);
    // The live lines tell the rest.
    if (error || !Live()) Show(error ? output_.err : output_.out, text);
    return;
  }
  if (const auto* failed = std::get_if<JournalFailedEvent>(&body)) {
    Show(output_.err, row.port + ": " + std::string(Say(CliText::kJournalUnwritable)) + " " + failed->reason);
    return;
  }
  // A slot's next unit starts with fresh tenths, so that the last unit's progress does not hold
  // back its lines.
  if (std::holds_alternative<StartedEvent>(body)) tenths_[port] = TenthLines();
  if (Live()) {
    dirty_ = true;
    // Each step at once; the transfer's progress at the pace of the redraws.
    if (!std::holds_alternative<ProgressEvent>(body)) Redraw(true);
    return;
  }
  std::string text;
  if (const auto* status = std::get_if<StatusEvent>(&body)) {
    text = status->text;
  } else if (std::holds_alternative<ProgressEvent>(body)) {
    // When no line is due, text stays empty and nothing is shown.
    if (tenths_[port].Due(row.run)) text = ProgressText(row.run, ProgressForm::kLine);
  } else if (const auto* verifying = std::get_if<VerifyingEvent>(&body)) {
    text = Say(CliText::kVerifyWait, std::to_string(verifying->waitSeconds));
  } else if (const auto* verified = std::get_if<VerifiedEvent>(&body)) {
    text = Say(CliText::kVerified, VersionText(verified->version));
  } else if (std::holds_alternative<WaitingEvent>(body)) {
    text = Say(CliText::kSlotWaiting);
  } else if (const auto* unusable = std::get_if<PortUnusableEvent>(&body)) {
    text = std::string(Say(CliText::kSlotUnusable)) + " " + OneLine(unusable->reason);
  } else if (std::holds_alternative<FinishedEvent>(body) && event->unit > 0) {
    text = UnitStateText(row);
  }
  if (!text.empty()) Show(output_.out, who + text);
}

void StationDisplay::EndedWithoutReport(std::size_t port) {
  const PortRow& row = rows_[port];
  if (json_) {
    // The run's own "finished" never came, so one is made from the row for whoever reads the
    // events.
    Put(output_.out, EventLine(FinishedEventFor(row)) + "\n");
  } else if (!row.failure.empty()) {
    Show(output_.err, row.port + ": " + row.failure);
  }
  dirty_ = true;
}

void StationDisplay::JournalFailed(std::size_t port, const std::string& reason) {
  const PortRow& row = rows_[port];
  if (json_) {
    Put(output_.out, EventLine(Event{row.port, row.seconds, JournalFailedEvent{reason}}) + "\n");
    return;
  }
  Show(output_.err, row.port + ": " + std::string(Say(CliText::kJournalUnwritable)) + " " + reason);
}

void StationDisplay::NoFurtherUnit() {
  if (json_ || noFurtherUnitSaid_) return;
  noFurtherUnitSaid_ = true;
  Show(output_.err, std::string(Say(CliText::kNoFurtherUnit)));
}

void StationDisplay::Tick() {
  if (Live() && dirty_) Redraw(false);
}

void StationDisplay::End(bool interrupted) {
  // Drawn whatever the pace, or the last changes could be missing from the block left above the
  // summary.
  if (Live()) Redraw(true);
  if (json_) return;
  if (interrupted) {
    // Each device's state, as one port's run says it after Ctrl-C; a slot that waited
    // had none in hand.
    for (const PortRow& row : rows_) {
      // With --watch only slots that were interrupted get a line; without it every port does, and
      // those not interrupted show their state alone.
      if (row.watch && row.run.exitStatus != kExitInterrupted) continue;
      std::string text = row.port + ": ";
      if (row.run.exitStatus == kExitInterrupted) text += std::string(Say(CliText::kInterrupted)) + " ";
      Show(output_.err, text + std::string(Say(TextOf(row.state))));
    }
  }
  Put(output_.out, "\n" + SummaryTable(rows_));
}

std::size_t StationDisplay::LiveLines() const {
  // The first row speaks for all: the station gives every row the same watch. Three ports take
  // three lines, or four with the counters.
  const bool watch = !rows_.empty() && rows_.front().watch;
  return rows_.size() + (watch ? 1 : 0);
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
  // Drawn at 1000, a change at 1100 is passed over and dirty_ stays set, so a Tick from 1250 on
  // draws it.
  if (!now && time - lastDrawMs_ < kRedrawMs) return;
  Erase();
  Draw();
  lastDrawMs_ = time;
}

void StationDisplay::Erase() {
  if (!drawn_) return;
  // Moves up by the block's height and clears to the end of the screen. This holds only while the
  // cursor is just below the block and Draw has written exactly LiveLines() lines.
  Put(output_.out, "\r\x1b[" + std::to_string(LiveLines()) + "A\x1b[J");
  drawn_ = false;
}

void StationDisplay::Draw() {
  std::string block;
  // Each line clears what is left to its right and ends with a line feed, which leaves the cursor
  // where Erase counts from.
  for (const PortRow& row : rows_) block += LiveLine(row, portWidth_, output_.columns) + "\x1b[K\n";
  if (LiveLines() > rows_.size()) block += CountersLine(rows_) + "\x1b[K\n";
  Put(output_.out, block);
  drawn_ = true;
  dirty_ = false;
}

}  // namespace cli
