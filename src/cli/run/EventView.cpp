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

void EventLines::Emit(const JsonObject& event) {
  const std::string line = event.Encode() + "\n";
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

JsonObject EventView::Event(std::string_view name) const {
  JsonObject event;
  event.Set("schema", std::int64_t{kEventSchema});
  event.Set("event", std::string(name));
  event.Set("port", port_);
  event.Set("time", Seconds(platform::Clock().NowMs() - startMs_));
  return event;
}

void EventView::Started() {
  JsonObject event = Event("started");
  event.Set("file", file_);
  event.Set("image_bytes", static_cast<std::int64_t>(imageSize_));
  Emit(event);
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
  JsonObject status = Event("status");
  status.Set("entry", std::int64_t{entry});
  status.Set("text", Text(entry));
  Emit(status);
  // The menu has answered: the upload begins.
  if (entry == kTextRunning) Emit(Event("bootloader"));
}

void EventView::ShowNotice(const Notice& notice) {
  TraceNotice(notice);
  const std::string text = Text(notice.text);
  {
    std::lock_guard lock(mutex_);
    if (const auto outcome = OutcomeOf(notice)) outcome_ = outcome;
    if (notice.kind == NoticeKind::kError) lastError_ = text;
  }
  JsonObject message = Event("message");
  message.Set("kind", notice.kind == NoticeKind::kError ? "error" : "information");
  message.Set("caption", Text(notice.caption));
  message.Set("text", text);
  Emit(message);

  // The connection message follows the identification.
  if (notice.caption == kTextConnectedCaption) {
    const bool application = g_nProgramMode == kModeApplication;
    JsonObject identified = Event("identified");
    identified.Set("device", application ? "application" : "bootloader");
    identified.Set("version", application ? JsonValue{g_dDeviceVersion} : JsonValue{nullptr});
    Emit(identified);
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
  JsonObject progress = Event("progress");
  progress.Set("bytes", static_cast<std::int64_t>(bytes));
  progress.Set("total", static_cast<std::int64_t>(imageSize_));
  Emit(progress);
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
  JsonObject event = Event("file");
  event.Set("accepted", accepted);
  event.Set("file", file_);
  if (!accepted) {
    std::lock_guard lock(mutex_);
    event.Set("reason", lastError_);
  }
  Emit(event);
}

void EventView::Refused(const std::string& text) {
  JsonObject message = Event("message");
  message.Set("kind", "error");
  message.Set("caption", Text(kTextError));
  message.Set("text", text);
  Emit(message);
}

void EventView::Finished(int exitStatus) {
  Finish(exitStatus, DeviceStateAt(CurrentPhase(), g_nProgramMode));
}

void EventView::Interrupted(DeviceState state) {
  Finish(kExitInterrupted, state);
}

void EventView::Finish(int exitStatus, DeviceState state) {
  JsonObject event = Event("finished");
  {
    std::lock_guard lock(mutex_);
    // An interruption may come while the run's own end is being reported, or after.
    if (finished_) return;
    finished_ = true;
    event.Set("outcome", std::string(OutcomeName(exitStatus)));
    event.Set("exit_status", std::int64_t{exitStatus});
    event.Set("device_state", std::string(NameOf(state)));
    event.Set("state_text", std::string(Say(TextOf(state))));
    event.Set("bytes", static_cast<std::int64_t>(bytes_.value_or(0)));
    event.Set("transfer_seconds", bytes_ ? JsonValue{Seconds(transferLastMs_ - transferStartMs_)} : JsonValue{nullptr});
  }
  lines_.Emit(event);
}

void EventView::Emit(const JsonObject& event) {
  {
    // What the run shows after its end (the failure that closing the port after a stop
    // request causes) is no news.
    std::lock_guard lock(mutex_);
    if (finished_) return;
  }
  lines_.Emit(event);
}

}  // namespace cli
