#pragma once
// The signals that ask korvane-cli to stop: caught by the process (Signals.cpp) and left
// at their defaults in the runs it starts (ChildProcess.cpp).

#include <signal.h>

#include <array>

namespace cli::posix {

inline constexpr std::array kStopSignals = {SIGINT, SIGTERM, SIGHUP};

inline sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : kStopSignals) sigaddset(&set, signal);
  return set;
}

}  // namespace cli::posix
