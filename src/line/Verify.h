#pragma once
// The verification after a run that wrote the image: an acknowledged upload is not yet
// a device that runs the image. The device is asked for its version until its
// application answers, and the answer is compared with the version the image's name
// carries.

#include <cstdint>
#include <stop_token>

#include "line/PortWatch.h"

namespace line {

// How long a device may take to answer from its application after the run, by default:
// it restarts, and the user may have to switch it off and on first.
inline constexpr std::uint32_t kDefaultVerifyWaitS = 180;

// korvane-cli's exit status for a device that was written but does not run the image.
inline constexpr int kExitNotRunning = 9;

enum class VerifyOutcome {
  kRunning,       // the application answered with the image's version
  kOtherVersion,  // the application answered with another version
  kNoAnswer,      // the application did not answer within the wait
  kStopped,       // the stop was requested first
};

struct Verification {
  VerifyOutcome outcome = VerifyOutcome::kNoAnswer;
  double version = 0.0;        // kRunning, kOtherVersion: the version the application reported
  std::uint64_t waitedMs = 0;  // from the start of the verification to its end, on the clock
};

// Looks at the port through watch until the application answers, at the watch's pace,
// for up to waitMs of the process's clock. A bootloader's answer, silence and a port
// that is gone or cannot be used for a while (a USB device restarting) mean "ask
// again". The versions are compared by SameVersion. The port stays open afterwards.
Verification VerifyRunning(PortWatch& watch, double imageVersion, std::uint64_t waitMs,
                           const std::stop_token& stop = {});

}  // namespace line
