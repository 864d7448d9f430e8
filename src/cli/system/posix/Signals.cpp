// Stop requests on POSIX systems: the stop signals, taken by a thread of their own, and
// the end of a station child's input.

#include "cli/system/Signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "cli/system/StopRequest.h"
#include "cli/system/posix/StopSignals.h"

namespace cli {

void CatchStopRequests() {
  // Blocked here, before any thread is started, so that every thread inherits the mask
  // and only the waiting thread ever takes them.
  const sigset_t set = posix::StopSignals();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set] {
    for (;;) {
      int signal = 0;
      if (::sigwait(&set, &signal) == 0) RequestStop();
    }
  }).detach();
}

void StopWhenInputEnds() {
  std::thread([] {
    char buffer[256];
    std::string pending;
    for (;;) {
      const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
      if (got == 0 || (got < 0 && errno != EINTR)) break;
      if (got > 0) TakeStationInput({buffer, static_cast<std::size_t>(got)}, pending);
    }
    RequestStop();
  }).detach();
}

}  // namespace cli
