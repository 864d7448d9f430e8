#pragma once
// korvane-cli on one port: the run shown on the terminal or as event lines, traced with
// --log, ended at once by a stop request; with --check only the connection check, with
// --verify followed by the verification, with --journal recorded.

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

#include "cli/CliOptions.h"
#include "cli/CliTexts.h"
#include "cli/run/RunTracker.h"
#include "line/Verify.h"

namespace cli {

// The whole command for the one port of options.
int ProgramOnePort(const Options& options);

// One run on a port that ChosenPort has found: the connection check, then the worker's
// run, as choosing the port in the window's list does; returns when the run has ended.
// run follows it from its first step (a fresh RunTracker for each run).
ExitCode CheckAndProgram(RunTracker& run, const std::string& chosen);

// --check: the connection check alone, the port closed after it; nothing is sent to
// the device beyond the identification. kExitDone when the device would be programmed.
ExitCode CheckOnly(RunTracker& run, const std::string& chosen);

// After a run that wrote the image: asks the device through watch, at the line's pace,
// until its application answers, for up to waitSeconds, and tells run how it went
// (unless stop came first). The port stays open.
line::Verification VerifyAfterRun(RunTracker& run, line::PortWatch& watch, double imageVersion,
                                  std::uint32_t waitSeconds, const std::stop_token& stop = {});

}  // namespace cli
