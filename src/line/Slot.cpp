#include "line/Slot.h"

#include "device/VersionNumber.h"
#include "platform/Clock.h"

namespace line {
namespace {

bool Answered(const Sighting& seen) {
  return seen.sight == Sight::kApplication || seen.sight == Sight::kBootloader;
}

}  // namespace

LineSlot::LineSlot(ISlotSteps& steps, SlotSettings settings) : steps_(steps), settings_(settings) {}

SlotEnd LineSlot::Run(const std::stop_token& stop) {
  int unit = 0;
  while (!stop.stop_requested()) {
    if (!Tell({SlotState::kWaiting})) break;
    const std::optional<Sighting> found = WaitForDevice(stop);
    if (!found) break;
    ++unit;
    {
      std::lock_guard lock(countsMutex_);
      ++counts_.units;
    }
    if (!Attempt(unit, *found)) break;
    WaitUntilGone(stop);
  }
  return reportFailed_ ? SlotEnd::kReportFailed : SlotEnd::kStopped;
}

std::optional<Sighting> LineSlot::WaitForDevice(const std::stop_token& stop) {
  std::string shownReason;
  while (!stop.stop_requested()) {
    Sighting seen = steps_.Look();
    if (Answered(seen)) return seen;
    // A port that cannot be used is no failure: it is shown, and tried again.
    if (seen.sight == Sight::kUnusable && seen.reason != shownReason) {
      shownReason = seen.reason;
      SlotEvent event{SlotState::kPortUnusable};
      event.reason = seen.reason;
      if (!Tell(event)) return std::nullopt;
    } else if (seen.sight != Sight::kUnusable && !shownReason.empty()) {
      shownReason.clear();
      if (!Tell({SlotState::kWaiting})) return std::nullopt;
    }
  }
  return std::nullopt;
}

// False when a report failed.
bool LineSlot::Attempt(int unit, const Sighting& found) {
  SlotEvent event{SlotState::kIdentified, unit, found};
  const bool current = found.sight == Sight::kApplication && SameVersion(found.version, settings_.imageVersion);
  if (current && !settings_.force) {
    event.state = SlotState::kAlreadyCurrent;
    return Tell(event);
  }
  if (!Tell(event)) return false;

  const std::uint64_t start = platform::Clock().NowMs();
  event.state = SlotState::kProgramming;
  if (!Tell(event)) return false;
  event.exitStatus = steps_.Program(unit);
  if (event.exitStatus == 0) {
    event.state = SlotState::kVerifying;
    if (!Tell(event)) return false;
    event.verification = steps_.Verify(unit);
    // Stopped halfway, the unit is neither verified nor failed: the command line that
    // stopped it tells what became of it.
    if (event.verification.outcome == VerifyOutcome::kStopped) return true;
    if (event.verification.outcome != VerifyOutcome::kRunning) event.exitStatus = kExitNotRunning;
  }
  event.state = event.exitStatus == 0 ? SlotState::kDone : SlotState::kFailed;
  event.attemptMs = platform::Clock().NowMs() - start;
  return Tell(event);
}

// Whatever the device answers meanwhile, it is not programmed again: only a port that
// goes away or kLeaveAfterSilentAskings askings in a row without an answer end its visit.
// A port that cannot be used for a while tells nothing either way.
void LineSlot::WaitUntilGone(const std::stop_token& stop) {
  int silent = 0;
  while (!stop.stop_requested() && silent < kLeaveAfterSilentAskings) {
    const Sighting seen = steps_.Look();
    if (seen.sight == Sight::kNoPort || seen.portLost) return;
    if (Answered(seen)) silent = 0;
    if (seen.sight == Sight::kSilent) ++silent;
  }
}

bool LineSlot::Tell(const SlotEvent& event) {
  Count(event);
  if (!steps_.Report(event)) reportFailed_ = true;
  return !reportFailed_;
}

void LineSlot::Count(const SlotEvent& event) {
  std::lock_guard lock(countsMutex_);
  switch (event.state) {
    case SlotState::kDone: ++counts_.verified; break;
    case SlotState::kAlreadyCurrent: ++counts_.alreadyCurrent; break;
    case SlotState::kFailed:
      ++counts_.failed;
      if (counts_.firstFailureStatus == 0) counts_.firstFailureStatus = event.exitStatus;
      break;
    default: break;
  }
}

SlotCounts LineSlot::Counts() const {
  std::lock_guard lock(countsMutex_);
  return counts_;
}

}  // namespace line
