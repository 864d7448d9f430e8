#include "cli/run/OnePort.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "cli/run/EventView.h"
#include "cli/run/LineLog.h"
#include "cli/run/PortChoice.h"
#include "cli/run/TerminalView.h"
#include "cli/system/Signals.h"
#include "cli/system/StopRequest.h"
#include "cli/system/Terminal.h"
#include "platform/Thread.h"
#include "remote/RemotePortName.h"
#include "run/LineTrace.h"
#include "worker/ConnectionCheck.h"
#include "worker/KorvaneThread.h"

namespace cli {
namespace {

// After a stop request the worker has this long to notice the closed port.
constexpr std::uint32_t kWorkerGraceMs = 1000;
constexpr std::uint32_t kStopPollMs = 100;

ExitCode ExitCodeOf(ConnectionResult result) {
  switch (result) {
    case ConnectionResult::kBadNumber:
    case ConnectionResult::kConnectFailed: return kExitPort;
    case ConnectionResult::kDeviceNotFound: return kExitDeviceNotFound;
    case ConnectionResult::kFileRefused: return kExitFileRefused;
    case ConnectionResult::kAccepted: break;
  }
  return kExitDone;
}

// The image's size for the progress; 0 when it cannot be read (the file check says why).
std::uint64_t ImageSize(const std::string& file) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(file, error);
  return error ? 0 : size;
}

std::unique_ptr<ICliView> ViewFor(const Options& options, EventLines& lines) {
  if (options.json) return std::make_unique<EventView>(lines, options.ports.front(), options.file);
  return std::make_unique<TerminalView>(stdout, stderr, IsLiveTerminal(stdout));
}

// A trace that could not be written whole is said at the end; the run's status stays.
void SayIfIncomplete(RunTracker& run, const std::string& problem) {
  if (!problem.empty()) run.OwnError(std::string(Say(CliText::kLogIncomplete)) + " " + problem);
}

// The run on its own thread while this one waits for its end or a stop request, which
// ends the process at once.
int RunUntilEndOrStop(RunTracker& run, const std::string& chosen, LineLog& log) {
  std::atomic<bool> finished{false};
  std::atomic<int> exitCode{kExitDone};
  std::thread running([&] {
    exitCode = CheckAndProgram(run, chosen);
    finished = true;
  });

  while (!finished) {
    if (!WaitForStopRequest(kStopPollMs)) {
      log.FlushIfDue();
      continue;
    }
    run.Interrupted();
    TraceNote("stop requested: the port is closed and the run ends");
    // Every pause ends, the port is closed, and the worker gets a moment to notice.
    StopForExit(kWorkerGraceMs);
    SayIfIncomplete(run, log.Flush());
    run.Finished(kExitInterrupted);
    std::fflush(nullptr);
    std::_Exit(kExitInterrupted);
  }
  running.join();
  TraceNote("the run ended with exit status " + std::to_string(exitCode.load()));
  SayIfIncomplete(run, log.Close());
  run.Finished(exitCode);
  return exitCode;
}

}  // namespace

ExitCode CheckAndProgram(RunTracker& run, const std::string& chosen) {
  const auto checked = [&run](ConnectionResult result) {
    if (result == ConnectionResult::kAccepted || result == ConnectionResult::kFileRefused)
      run.FileChecked(result == ConnectionResult::kAccepted);
  };
  const PortChecked check = CheckAndStartWorker(
      run, chosen, {StartWorkerAfter::kAcceptedFile, checked, [&run] { return BeginKorvaneThread(run); }});
  if (check.result != ConnectionResult::kAccepted) return ExitCodeOf(check.result);
  if (!check.workerStarted) return kExitNotStarted;
  while (!platform::WaitForThreads(60'000)) {
  }
  return static_cast<ExitCode>(run.ShownExitStatus().value_or(kExitNotStarted));
}

int ProgramOnePort(const Options& options) {
  CatchStopRequests();
  const std::string& port = options.ports.front();
  EventLines lines(stdout);
  const std::unique_ptr<ICliView> view = ViewFor(options, lines);
  RunTracker run(*view, options.file, ImageSize(options.file));
  run.Started();

  // What is wrong before the run begins: as an event, or as the usage error (or, for a
  // malformed remote port, the port error).
  const auto refuse = [&](const std::string& text, ExitCode status) {
    run.Refused(text, status);
    return static_cast<int>(status);
  };
  // The port is checked before the trace is created: a wrong port leaves no file behind.
  const std::string chosen = ChosenPort(port);
  // The name itself is not echoed: it may hold anything.
  if (chosen.empty() && remote::HasRemotePortScheme(port))
    return refuse(std::string(Say(CliText::kBadRemotePort)), kExitPort);
  if (chosen.empty()) return refuse(std::string(Say(CliText::kUnknownPort)), kExitUsage);
  LineLog log;
  if (std::string error; !options.log.empty() && !log.Open(options.log, port, options.file, error)) {
    return refuse(std::string(Say(CliText::kLogUnwritable)) + " " + error, kExitUsage);
  }

  if (options.stationChild) StopWhenInputEnds();
  return RunUntilEndOrStop(run, chosen, log);
}

}  // namespace cli
