/*
 * Polls the port through the watch until the application answers; that first answer decides
 * between kRunning and kOtherVersion.
 */
#include "line/Verify.h"

#include "device/VersionNumber.h"
#include "platform/Clock.h"

namespace line {

Verification VerifyRunning(PortWatch& watch, double imageVersion, std::uint64_t waitMs, const std::stop_token& stop) {
  const std::uint64_t start = platform::Clock().NowMs();
  const auto waited = [start] { return platform::Clock().NowMs() - start; };
  // Look does the pacing, so the loop needs no pause. Time is checked only between looks: waitedMs
  // can exceed waitMs.
  while (waited() < waitMs) {
    if (stop.stop_requested()) return {VerifyOutcome::kStopped, 0.0, waited()};
    const Sighting seen = watch.Look();
    if (seen.sight != Sight::kApplication) continue;
    const VerifyOutcome outcome =
        SameVersion(seen.version, imageVersion) ? VerifyOutcome::kRunning : VerifyOutcome::kOtherVersion;
    return {outcome, seen.version, waited()};
  }
  return {VerifyOutcome::kNoAnswer, 0.0, waited()};
}

}  // namespace line
