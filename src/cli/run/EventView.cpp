#include "cli/run/EventView.h"

#include "app/Catalogue.h"
#include "cli/run/TraceLog.h"
#include "firmware/Ymodem.h"
#include "platform/Clock.h"
#include "run/ProgramState.h"

namespace cli {
namespace {

double Seconds(std::uint64_t ms) {
  return static_cast<double>(ms) / 1000.0;
}

}  // namespace

void EventLines::Emit(const Event& event) {
  const std::string line = EventLine(event) + "\n";
  std::lock_guard lock(mutex_);
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fflush(out_);
}

EventView::EventView(EventLines& lines, std::string port, std::string file, std::uint64_t imageSize)
    : lines_(lines),
      port_(std::move(port)),
      file_(std::move(file)),
      imageSize_(imageSize),
      startMs_(platform::Clock().NowMs()) {}

Event EventView::Now(EventBody body) const {
  return Event{port_, Seconds(platform::Clock().NowMs() - startMs_), std::move(body)};
}

void EventView::Started() {
  Emit(StartedEvent{file_, imageSize_});
}

void EventView::ShowStatus(TextEntry entry) {
  TraceStatus(entry);
  {
    std::lock_guard lock(mutex_);
    phase_ = PhaseAfter(phase_, entry);
    // The progress counts whole blocks; once the run is done the device has the whole
    // image. The transfer's time stays that of its last block.
    if (entry == kTextDone && bytes_) bytes_ = imageSize_;
  }
  Emit(StatusEvent{entry, Text(entry)});
  // The menu has answered: the upload begins.
  if (entry == kTextRunning) Emit(BootloaderEvent{});
}

void EventView::ShowNotice(const Notice& notice) {
  TraceNotice(notice);
  const std::string text = Text(notice.text);
  {
    std::lock_guard lock(mutex_);
    if (const auto outcome = OutcomeOf(notice)) outcome_ = outcome;
    if (notice.kind == NoticeKind::kError) lastError_ = text;
  }
  Emit(MessageEvent{notice.kind, Text(notice.caption), text});

  // The connection message follows the identification.
  if (notice.caption == kTextConnectedCaption) {
    const bool application = g_nProgramMode == kModeApplication;
    Emit(IdentifiedEvent{application, application ? std::optional<double>(g_dDeviceVersion) : std::nullopt});
  }
}

void EventView::ShowProgress(int /*high*/) {
  {
    std::lock_guard lock(mutex_);
    // The empty bar of the preparation is no transfer.
    if (phase_ != Phase::kUploading) return;
    transferStartMs_ = platform::Clock().NowMs();
  }
  Progress(0);
}

void EventView::SetProgress(int position) {
  {
    std::lock_guard lock(mutex_);
    if (phase_ != Phase::kUploading) return;
  }
  Progress(position > 0 ? YmodemBytesInBlocks(static_cast<std::uint64_t>(position), imageSize_) : 0);
}

void EventView::Progress(std::uint64_t bytes) {
  {
    std::lock_guard lock(mutex_);
    if (bytes_ == bytes) return;
    bytes_ = bytes;
    transferLastMs_ = platform::Clock().NowMs();
  }
  Emit(ProgressEvent{bytes, imageSize_});
}

std::optional<std::string> EventView::ChooseFirmwareFile(const FirmwareFileRequest& /*request*/) {
  return file_;
}

Phase EventView::CurrentPhase() const {
  std::lock_guard lock(mutex_);
  return phase_;
}

std::optional<ExitCode> EventView::Outcome() const {
  std::lock_guard lock(mutex_);
  return outcome_;
}

void EventView::FileChecked(bool accepted) {
  FileEvent event{accepted, file_, {}};
  if (!accepted) {
    std::lock_guard lock(mutex_);
    event.reason = lastError_;
  }
  Emit(std::move(event));
}

void EventView::Refused(const std::string& text) {
  Emit(MessageEvent{NoticeKind::kError, Text(kTextError), text});
}

void EventView::Finished(int exitStatus) {
  Finish(exitStatus, DeviceStateAt(CurrentPhase(), g_nProgramMode));
}

void EventView::Interrupted(DeviceState state) {
  Finish(kExitInterrupted, state);
}

void EventView::Finish(int exitStatus, DeviceState state) {
  FinishedEvent finished{exitStatus, state, 0, std::nullopt, {}};
  {
    std::lock_guard lock(mutex_);
    // An interruption may come while the run's own end is being reported, or after.
    if (finished_) return;
    finished_ = true;
    finished.bytes = bytes_.value_or(0);
    if (bytes_) finished.transferSeconds = Seconds(transferLastMs_ - transferStartMs_);
  }
  lines_.Emit(Now(finished));
}

void EventView::Emit(EventBody body) {
  {
    // What the run shows after its end (the failure that closing the port after a stop
    // request causes) is no news.
    std::lock_guard lock(mutex_);
    if (finished_) return;
  }
  lines_.Emit(Now(std::move(body)));
}

}  // namespace cli
