#include "cli/line/SlotRunner.h"

#include "cli/run/OnePort.h"
#include "platform/Clock.h"
#include "platform/ComNames.h"
#include "run/LineTrace.h"
#include "run/ProgramState.h"
#include "worker/KorvaneThread.h"

namespace cli {
namespace {

// After a stop request the worker has this long to notice the closed port, as in a
// single run.
constexpr std::uint32_t kWorkerGraceMs = 1000;

std::uint8_t ModeOf(const line::Sighting& found) {
  return found.sight == line::Sight::kApplication ? kModeApplication : kModeBootloader;
}

}  // namespace

SlotRunner::SlotRunner(const SlotPlan& plan, IEventSink& out)
    : plan_(plan), out_(out), watch_(platform::ParseComNumber(plan.chosen)), startMs_(platform::Clock().NowMs()) {}

int SlotRunner::Run() {
  line::LineSlot slot(*this, {plan_.imageVersion, plan_.force});
  slot.Run(hold_.get_token());
  std::lock_guard lock(mutex_);
  return journalFailed_ ? kExitJournal : firstFailure_;
}

void SlotRunner::Hold() {
  hold_.request_stop();
}

void SlotRunner::Stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
    if (run_) run_->Interrupted();
  }
  TraceNote("stop requested: the port is closed and the slot ends");
  hold_.request_stop();
  stop_.request_stop();
  // Every pause ends, the port is closed, and the worker gets a moment to notice.
  StopForExit(kWorkerGraceMs);
}

line::Sighting SlotRunner::Look() {
  return watch_.Look();
}

int SlotRunner::Program(int /*unit*/) {
  // The run opens the port in its own way, and finds it closed.
  watch_.Release();
  const ExitCode status = CheckAndProgram(*run_, plan_.chosen);
  std::lock_guard lock(mutex_);
  return stopped_ ? kExitInterrupted : status;
}

line::Verification SlotRunner::Verify(int /*unit*/) {
  line::Verification verification =
      VerifyAfterRun(*run_, watch_, plan_.imageVersion, plan_.verifyWaitS, stop_.get_token());
  if (verification.outcome == line::VerifyOutcome::kStopped) {
    // The slot reports no end for a unit stopped while it was verified: it ends here,
    // written but not verified.
    EndUnit(kExitInterrupted);
  }
  return verification;
}

bool SlotRunner::Report(const line::SlotEvent& event) {
  switch (event.state) {
    case line::SlotState::kWaiting: Emit(WaitingEvent{}); return true;
    case line::SlotState::kPortUnusable: Emit(PortUnusableEvent{event.reason}); return true;
    case line::SlotState::kIdentified: BeginUnit(event.unit, event.found); return true;
    case line::SlotState::kProgramming:
    case line::SlotState::kVerifying: return true;
    case line::SlotState::kAlreadyCurrent:
      BeginUnit(event.unit, event.found);
      run_->AlreadyCurrent();
      return EndUnit(kExitDone);
    case line::SlotState::kDone:
    case line::SlotState::kFailed: return EndUnit(event.exitStatus);
  }
  return true;
}

void SlotRunner::Emit(EventBody body) {
  const double seconds = static_cast<double>(platform::Clock().NowMs() - startMs_) / 1000.0;
  out_.Emit(Event{plan_.port, seconds, std::move(body)});
}

void SlotRunner::BeginUnit(int unit, const line::Sighting& found) {
  auto view = std::make_unique<EventView>(out_, plan_.port, plan_.file, unit);
  auto run = std::make_unique<RunTracker>(*view, plan_.file, plan_.imageSize);
  TraceNote("unit " + std::to_string(unit) + " arrived");
  run->Started();
  run->Found(ModeOf(found), found.version);
  std::lock_guard lock(mutex_);
  unit_ = unit;
  view_ = std::move(view);
  run_ = std::move(run);
  // Stopped between the look and now: the unit is stopped before anything is sent.
  if (stopped_) run_->Interrupted();
}

bool SlotRunner::EndUnit(int exitStatus) {
  bool recorded = true;
  if (plan_.journal != nullptr) {
    RunProgress record = run_->Progress();
    record.exitStatus = exitStatus;
    if (std::string error; !plan_.journal->Record(plan_.port, plan_.slot, unit_, record, error)) {
      run_->JournalFailed(error);
      recorded = false;
    }
  }
  TraceNote("unit " + std::to_string(unit_) + " ended with exit status " + std::to_string(exitStatus));
  run_->Finished(exitStatus);
  std::lock_guard lock(mutex_);
  if (exitStatus != kExitDone && firstFailure_ == 0) firstFailure_ = exitStatus;
  if (!recorded) journalFailed_ = true;
  run_.reset();
  view_.reset();
  return recorded;
}

}  // namespace cli
