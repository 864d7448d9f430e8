/*
 * Turns the steps of a run into events carrying the port, the unit number and the record's elapsed
 * seconds, and passes them to a sink such as EventLines. Steps of the run itself pass through
 * Emit, which stopped_ silences, and then EmitOwn, which finished_ silences. Own errors, journal
 * failures, refusals and the end enter at EmitOwn directly, so a stop request does not hold them
 * back. Neither flag is ever reset, so each run needs a view of its own.
 */
#include "cli/run/EventView.h"

#include "app/Catalogue.h"
#include "cli/Figures.h"
#include "run/ProgramState.h"

namespace cli {

void EventLines::Emit(const Event& event) {
  const std::string line = EventLine(event) + "\n";
  // Views of several ports may share this object: text, newline and flush stay under one lock so
  // that their lines cannot mix.
  std::lock_guard lock(mutex_);
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fflush(out_);
}

EventView::EventView(IEventSink& lines, std::string port, std::string file, int unit)
    : lines_(lines), port_(std::move(port)), file_(std::move(file)), unit_(unit) {}

void EventView::Started(const RunProgress& run) {
  Emit(run, StartedEvent{file_, run.total});
}

void EventView::Status(const RunProgress& run, TextEntry entry) {
  Emit(run, StatusEvent{entry, Text(entry)});
  // The menu has answered: the upload begins.
  if (entry == kTextRunning) Emit(run, BootloaderEvent{});
}

void EventView::Message(const RunProgress& run, const Notice& notice) {
  Emit(run, MessageEvent{notice.kind, Text(notice.caption), Text(notice.text)});
}

void EventView::Identified(const RunProgress& run) {
  Emit(run, IdentifiedEvent{run.mode == kModeApplication, run.version});
}

void EventView::Transfer(const RunProgress& run) {
  Emit(run, ProgressEvent{run.bytes.value_or(0), run.total});
}

void EventView::FileChecked(const RunProgress& run, bool accepted, const std::string& reason) {
  Emit(run, FileEvent{accepted, file_, reason});
}

void EventView::Verifying(const RunProgress& run, std::uint32_t waitSeconds) {
  Emit(run, VerifyingEvent{waitSeconds});
}

void EventView::Verified(const RunProgress& run, std::optional<double> answered, std::uint32_t waitSeconds) {
  if (run.exitStatus == kExitDone) {
    Emit(run, VerifiedEvent{run.versionAfter.value_or(0.0)});
    return;
  }
  const std::string text = answered ? Say(CliText::kNotRunningVersion, VersionText(*answered))
                                    : Say(CliText::kNotRunningSilent, std::to_string(waitSeconds));
  // A failed verification goes out as an ordinary error message; its exit status reaches the
  // reader only with "finished".
  Emit(run, MessageEvent{NoticeKind::kError, Text(kTextError), text});
}

void EventView::Interrupted(const RunProgress& /*run*/, DeviceState /*state*/) {
  // What the run shows after a stop request (the failure that closing the port causes)
  // is no news.
  stopped_ = true;
}

void EventView::OwnError(const RunProgress& run, const std::string& text) {
  EmitOwn(run, MessageEvent{NoticeKind::kError, Text(kTextError), text});
}

void EventView::JournalFailed(const RunProgress& run, const std::string& reason) {
  EmitOwn(run, JournalFailedEvent{reason});
}

void EventView::Refused(const RunProgress& run, const std::string& text, ExitCode /*status*/) {
  EmitOwn(run, MessageEvent{NoticeKind::kError, Text(kTextError), text});
}

void EventView::Ended(const RunProgress& run, DeviceState state) {
  // A run that set no exit status reports kExitNoResult, and one without a transfer reports 0
  // bytes and no transfer time.
  EmitOwn(
      run,
      FinishedEvent{
          run.exitStatus.value_or(kExitNoResult), state, run.bytes.value_or(0), TransferSeconds(run), {}, run.success});
  // Set only after the event is out, since EmitOwn would otherwise drop "finished" itself.
  finished_ = true;
}

void EventView::Emit(const RunProgress& run, EventBody body) {
  if (!stopped_) EmitOwn(run, std::move(body));
}

void EventView::EmitOwn(const RunProgress& run, EventBody body) {
  if (!finished_) lines_.Emit(Event{port_, run.elapsed, std::move(body), unit_});
}

}  // namespace cli
