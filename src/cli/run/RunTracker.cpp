/*
 * Turns the calls of a run into one record, run_, and passes each change to the view together with
 * that record. Status texts move the phase, messages set the exit status and the identification,
 * and progress positions become byte counts only while the phase is uploading. Public methods that
 * touch the record lock mutex_ and call the view while holding it, so a view that called back into
 * them would deadlock. Finished closes the sequence with the state the device is left in.
 */
#include "cli/run/RunTracker.h"

#include "app/Catalogue.h"
#include "cli/run/TraceLog.h"
#include "firmware/Ymodem.h"
#include "platform/Clock.h"
#include "run/LineTrace.h"
#include "run/ProgramState.h"

namespace cli {

RunTracker::RunTracker(ICliView& view, std::string file, std::uint64_t imageSize, Success aim)
    : view_(view), file_(std::move(file)), aim_(aim), startMs_(platform::Clock().NowMs()) {
  run_.total = imageSize;
  run_.success = aim;
}

// Refreshes the elapsed seconds in place, 2500 ms giving 2.5, and returns a reference to run_
// itself, so the result is good only while the caller holds the lock.
const RunProgress& RunTracker::Now() {
  run_.elapsed = static_cast<double>(platform::Clock().NowMs() - startMs_) / 1000.0;
  return run_;
}

void RunTracker::ShowStatus(TextEntry entry) {
  TraceStatus(entry);
  std::lock_guard lock(mutex_);
  // The phase moves before the view is called, so the view sees the phase this text leads to.
  run_.phase = PhaseAfter(run_.phase, entry);
  // The progress counts whole blocks; once the run is done the device has the whole
  // image. The transfer's time stays that of its last block.
  if (entry == kTextDone && run_.bytes) run_.bytes = run_.total;
  view_.Status(Now(), entry);
}

void RunTracker::ShowNotice(const Notice& notice) {
  TraceNotice(notice);
  std::lock_guard lock(mutex_);
  // A notice that stands for no outcome leaves an earlier exit status as it was.
  if (const std::optional<ExitCode> outcome = OutcomeOf(notice)) run_.exitStatus = *outcome;
  if (notice.kind == NoticeKind::kError) lastError_ = Text(notice.text);
  view_.Message(Now(), notice);
  // The connection message follows the identification.
  // A unit on the line was identified by the slot's look already (Found): the check's
  // identification is news only when it found the device otherwise.
  if (notice.caption == kTextConnectedCaption) {
    const std::uint8_t mode = g_nProgramMode;
    // A version counts only in application mode; in any other mode it is emptied, so the
    // comparison below cannot match on a stale g_dDeviceVersion.
    const std::optional<double> version =
        mode == kModeApplication ? std::optional<double>(g_dDeviceVersion) : std::nullopt;
    if (mode == run_.mode && version == run_.version) return;
    run_.mode = mode;
    run_.version = version;
    view_.Identified(Now());
  }
}

void RunTracker::ShowProgress(int /*high*/) {
  std::lock_guard lock(mutex_);
  // The empty bar of the preparation is no transfer.
  if (run_.phase != Phase::kUploading) return;
  // Setting the start time is what lets SetProgress through; positions that arrive before it are
  // dropped.
  run_.transferStart = Now().elapsed;
  MoveTransfer(0);
}

void RunTracker::SetProgress(int position) {
  std::lock_guard lock(mutex_);
  if (run_.phase != Phase::kUploading || !run_.transferStart) return;
  // The position counts blocks, and the image size is passed along to turn it into bytes. Zero or
  // a negative position counts as no bytes.
  MoveTransfer(position > 0 ? YmodemBytesInBlocks(static_cast<std::uint64_t>(position), run_.total) : 0);
}

void RunTracker::MoveTransfer(std::uint64_t bytes) {
  // A repeated count is dropped, so transferLast keeps the time of the last change. The first call
  // with 0 still passes, because an empty run_.bytes does not equal 0.
  if (run_.bytes == bytes) return;
  run_.bytes = bytes;
  run_.transferLast = Now().elapsed;
  view_.Transfer(run_);
}

void RunTracker::HideProgress() {
  std::lock_guard lock(mutex_);
  view_.ProgressHidden(Now());
}

std::optional<std::string> RunTracker::ChooseFirmwareFile(const FirmwareFileRequest& /*request*/) {
  return file_;
}

void RunTracker::Started() {
  std::lock_guard lock(mutex_);
  view_.Started(Now());
}

void RunTracker::FileChecked(bool accepted) {
  std::lock_guard lock(mutex_);
  // The reason is the last error message, so the notice that explains a refusal has to reach
  // ShowNotice before this call.
  view_.FileChecked(Now(), accepted, accepted ? std::string() : lastError_);
}

void RunTracker::Found(std::uint8_t mode, std::optional<double> version) {
  std::lock_guard lock(mutex_);
  run_.mode = mode;
  run_.version = mode == kModeApplication ? version : std::nullopt;
  view_.Identified(Now());
}

void RunTracker::AlreadyCurrent() {
  std::lock_guard lock(mutex_);
  run_.success = Success::kAlreadyCurrent;
  run_.exitStatus = kExitDone;
}

void RunTracker::Verifying(std::uint32_t waitSeconds) {
  TraceNote("verifying: asking for the version for up to " + std::to_string(waitSeconds) + " s");
  std::lock_guard lock(mutex_);
  run_.phase = Phase::kVerifying;
  view_.Verifying(Now(), waitSeconds);
}

void RunTracker::Verified(bool running, std::optional<double> answered, std::uint32_t waitSeconds) {
  TraceNote(running ? "verified: the application answered with the image's version"
                    : "not verified: no application answered with the image's version");
  std::lock_guard lock(mutex_);
  if (running) {
    run_.success = Success::kVerified;
    run_.versionAfter = answered;
    run_.exitStatus = kExitDone;
  } else {
    run_.exitStatus = kExitNotRunning;
  }
  // On success the version travels in run_.versionAfter; the separate argument is filled only when
  // a device answered but the verification failed.
  view_.Verified(Now(), running ? std::nullopt : answered, waitSeconds);
}

void RunTracker::Interrupted() {
  std::lock_guard lock(mutex_);
  // The state is frozen here because the run's thread may still move the phase while the process
  // shuts down; Finished and StateNow then prefer this value.
  interruptedIn_ = DeviceStateAt(run_.phase, run_.mode);
  view_.Interrupted(Now(), *interruptedIn_);
}

void RunTracker::OwnError(const std::string& text) {
  std::lock_guard lock(mutex_);
  view_.OwnError(Now(), text);
}

void RunTracker::JournalFailed(const std::string& reason) {
  TraceNote("the journal cannot be written: " + reason);
  std::lock_guard lock(mutex_);
  view_.JournalFailed(Now(), reason);
}

void RunTracker::Refused(const std::string& text, ExitCode status) {
  {
    // The inner scope releases the lock before Finished takes it again; mutex_ is not recursive,
    // so holding it across that call would deadlock.
    std::lock_guard lock(mutex_);
    view_.Refused(Now(), text, status);
  }
  Finished(status);
}

void RunTracker::Finished(int exitStatus) {
  std::lock_guard lock(mutex_);
  // The status given here replaces the one shown by messages, and it is set first because the
  // verdict and the end both read it from the record.
  run_.exitStatus = exitStatus;
  // An interrupted check gets no verdict, since it did not come to its own end.
  if (aim_ == Success::kChecked && !interruptedIn_)
    view_.Verdict(Now(), file_, exitStatus == kExitDone ? "" : lastError_);
  view_.Ended(Now(), interruptedIn_.value_or(DeviceStateAt(run_.phase, run_.mode)));
}

std::optional<int> RunTracker::ShownExitStatus() const {
  std::lock_guard lock(mutex_);
  return run_.exitStatus;
}

RunProgress RunTracker::Progress() const {
  std::lock_guard lock(mutex_);
  // Works on a copy, so the method can stay const and the caller can use the result without the
  // lock.
  RunProgress run = run_;
  run.elapsed = static_cast<double>(platform::Clock().NowMs() - startMs_) / 1000.0;
  return run;
}

DeviceState RunTracker::StateNow() const {
  std::lock_guard lock(mutex_);
  return interruptedIn_.value_or(DeviceStateAt(run_.phase, run_.mode));
}

}  // namespace cli
