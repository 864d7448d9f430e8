#pragma once
// korvane-cli on one port: the run shown on the terminal or as event lines, traced with
// --log, ended at once by a stop request.

#include <string>

#include "cli/CliOptions.h"
#include "cli/CliTexts.h"
#include "cli/run/RunTracker.h"

namespace cli {

// The whole command for the one port of options.
int ProgramOnePort(const Options& options);

// One run on a port that ChosenPort has found: the connection check, then the worker's
// run, as choosing the port in the window's list does; returns when the run has ended.
// run follows it from its first step (a fresh RunTracker for each run).
ExitCode CheckAndProgram(RunTracker& run, const std::string& chosen);

}  // namespace cli
