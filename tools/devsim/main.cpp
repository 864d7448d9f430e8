// korvane-devsim: a Quendralovix device on a pseudo-terminal, for working on the
// programmer without the hardware.

#include <signal.h>

#include <csignal>
#include <cstdio>

#include "Log.h"
#include "Options.h"
#include "Simulator.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;

void OnStopSignal(int) {
  g_stop = 1;
}

}  // namespace

int main(int argc, char** argv) {
  devsim::Options options;
  if (const auto error = devsim::ParseOptions(argc, argv, options)) {
    std::fprintf(stderr, "korvane-devsim: %s (see --help)\n", error->c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(devsim::Usage(argv[0]).c_str(), stdout);
    return 0;
  }

  // SIGINT and SIGTERM are held back except while the simulator waits, so that a stop
  // request ends the wait at once and is never lost between two waits.
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  sigset_t waitMask;
  sigprocmask(SIG_BLOCK, &stopSignals, &waitMask);
  sigdelset(&waitMask, SIGINT);
  sigdelset(&waitMask, SIGTERM);

  const devsim::Log log(stderr, options.log);
  devsim::Simulator simulator(options, log);
  return simulator.Run(&g_stop, &waitMask);
}
