#pragma once
// korvane-cli with several ports, or with --watch: each port a run of its own in a
// process of its own (a station), or, with --watch, a slot of the production line. One
// port with --watch runs its slot in this process, shown as a station shows its slots.

#include "cli/CliOptions.h"

namespace cli {

// The whole command for the ports of options: several, or one with --watch.
int ProgramPorts(const Options& options);

// A station's child with --watch: its slot, told as event lines on standard output,
// stopped by the end of its input and held by a kHoldLine on it.
int RunSlotAsStationChild(const Options& options);

}  // namespace cli
