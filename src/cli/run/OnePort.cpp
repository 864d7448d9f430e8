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
#include "cli/run/UnitJournal.h"
#include "cli/system/Signals.h"
#include "cli/system/StopRequest.h"
#include "cli/system/Terminal.h"
#include "firmware/FileSelect.h"
#include "line/Verify.h"
#include "platform/Thread.h"
#include "run/LineTrace.h"
#include "run/ProgramState.h"
#include "worker/ConnectionCheck.h"
#include "worker/KorvaneThread.h"

namespace cli {
namespace {

static_assert(kExitNotRunning == line::kExitNotRunning, "the line's status for a device that does not run the image");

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
  const std::uintmax_t size = std::filesystem::file_size(FirmwareFilePath(file), error);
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

// What this command does with the port beyond the window's run.
struct Plan {
  std::string port;  // as the user gave it
  std::string chosen;
  bool check = false;
  std::optional<double> verifyVersion;  // --verify: the image's version
  std::uint32_t verifyWaitS = 0;
  UnitJournal* journal = nullptr;  // --journal
  int slot = 1;
};

// The run's record in the journal, then its end. The command's status: the run's, or
// kExitJournal when its record could not be written.
int RecordAndFinish(RunTracker& run, const Plan& plan, int exitStatus) {
  int status = exitStatus;
  if (plan.journal != nullptr) {
    RunProgress record = run.Progress();
    record.exitStatus = exitStatus;
    if (std::string error; !plan.journal->Record(plan.port, plan.slot, 1, record, error)) {
      run.JournalFailed(error);
      status = kExitJournal;
    }
  }
  run.Finished(exitStatus);
  return status;
}

// The run on its own thread while this one waits for its end or a stop request, which
// ends the process at once.
int RunUntilEndOrStop(RunTracker& run, const Plan& plan, LineLog& log) {
  std::atomic<bool> finished{false};
  std::atomic<int> exitCode{kExitDone};
  std::thread running([&] {
    ExitCode code = plan.check ? CheckOnly(run, plan.chosen) : CheckAndProgram(run, plan.chosen);
    if (code == kExitDone && plan.verifyVersion) {
      line::PortWatch watch(g_nComPort);
      const line::Verification verification = VerifyAfterRun(run, watch, *plan.verifyVersion, plan.verifyWaitS);
      watch.Release();
      code = verification.outcome == line::VerifyOutcome::kRunning ? kExitDone : kExitNotRunning;
    }
    exitCode = code;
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
    const int status = RecordAndFinish(run, plan, kExitInterrupted);
    std::fflush(nullptr);
    std::_Exit(status);
  }
  running.join();
  TraceNote("the run ended with exit status " + std::to_string(exitCode.load()));
  SayIfIncomplete(run, log.Close());
  return RecordAndFinish(run, plan, exitCode);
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

ExitCode CheckOnly(RunTracker& run, const std::string& chosen) {
  const auto checked = [&run](ConnectionResult result) {
    if (result == ConnectionResult::kAccepted || result == ConnectionResult::kFileRefused)
      run.FileChecked(result == ConnectionResult::kAccepted);
  };
  return ExitCodeOf(CheckAndStartWorker(run, chosen, {StartWorkerAfter::kNever, checked, {}}).result);
}

line::Verification VerifyAfterRun(RunTracker& run, line::PortWatch& watch, double imageVersion,
                                  std::uint32_t waitSeconds, const std::stop_token& stop) {
  run.Verifying(waitSeconds);
  const line::Verification verification =
      line::VerifyRunning(watch, imageVersion, std::uint64_t{waitSeconds} * 1000, stop);
  if (verification.outcome == line::VerifyOutcome::kStopped) return verification;
  const bool running = verification.outcome == line::VerifyOutcome::kRunning;
  const bool answered = verification.outcome != line::VerifyOutcome::kNoAnswer;
  run.Verified(running, answered ? std::optional<double>(verification.version) : std::nullopt, waitSeconds);
  return verification;
}

int ProgramOnePort(const Options& options) {
  CatchStopRequests();
  Plan plan;
  plan.port = options.ports.front();
  plan.check = options.check;
  plan.verifyWaitS = options.verifyWaitS;
  plan.slot = options.slot;
  EventLines lines(stdout);
  const std::unique_ptr<ICliView> view = ViewFor(options, lines);
  RunTracker run(*view, options.file, ImageSize(options.file), options.check ? Success::kChecked : Success::kWritten);
  run.Started();

  // What is wrong before the run begins: as an event, or as the usage error (or, for a
  // malformed remote port, the port error).
  const auto refuse = [&](const std::string& text, ExitCode status) {
    run.Refused(text, status);
    return static_cast<int>(status);
  };
  // The port is checked before the trace is created: a wrong port leaves no file behind.
  const PortChoice choice = ChoosePort(plan.port);
  if (choice.chosen.empty()) return refuse(choice.refusal, choice.status);
  plan.chosen = choice.chosen;
  // Nothing is sent to a device that could not be told apart from one that still runs
  // its old firmware.
  if (options.verify) {
    plan.verifyVersion = FirmwareVersionOfImage(options.file);
    if (!plan.verifyVersion) return refuse(std::string(Say(CliText::kNoImageVersion)), kExitFileRefused);
  }
  // No unit is programmed without its record.
  std::optional<UnitJournal> journal;
  if (std::string refusal; !OpenJournalOf(options, journal, refusal)) return refuse(refusal, kExitJournal);
  if (journal) plan.journal = &*journal;
  LineLog log;
  if (std::string error; !options.log.empty() && !log.Open(options.log, plan.port, options.file, error)) {
    return refuse(std::string(Say(CliText::kLogUnwritable)) + " " + error, kExitUsage);
  }

  if (options.stationChild) StopWhenInputEnds();
  return RunUntilEndOrStop(run, plan, log);
}

}  // namespace cli
