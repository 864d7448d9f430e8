// korvane-cli: the programming run of Quendralovix Korvane without its window, for
// scripts, service benches and production lines; with several ports, a station that
// programs them all at once.

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/Language.h"
#include "cli/CliOptions.h"
#include "cli/CliTexts.h"
#include "cli/run/EventView.h"
#include "cli/run/PortChoice.h"
#include "cli/run/RunTracker.h"
#include "cli/run/TerminalView.h"
#include "cli/run/TraceLog.h"
#include "cli/station/Station.h"
#include "cli/system/ChildProcess.h"
#include "cli/system/Process.h"
#include "cli/system/Signals.h"
#include "cli/system/StopRequest.h"
#include "cli/system/Terminal.h"
#include "platform/Thread.h"
#include "platform/remote/RemotePortName.h"
#include "serial/PortList.h"
#include "serial/PortOperations.h"
#include "serial/TracedPorts.h"
#include "worker/ConnectionCheck.h"
#include "worker/KorvaneThread.h"

namespace {

using namespace cli;

constexpr std::uint32_t kWorkerGraceMs = 1000;
constexpr std::uint32_t kStopPollMs = 100;

void Put(std::FILE* to, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), to);
}

int Usage(const std::string& error) {
  Put(stderr, UsageError(error));
  return kExitUsage;
}

int ListPortsOnly() {
  const std::vector<NumberedPort> ports = ListPorts();
  if (ports.empty()) {
    Put(stdout, Say(CliText::kNoPorts));
    Put(stdout, "\n");
  }
  for (const NumberedPort& port : ports) {
    std::printf("COM%-3d %s", port.number, port.device.path.c_str());
    if (!port.device.productName.empty()) std::printf("  (%s)", port.device.productName.c_str());
    std::printf("\n");
  }
  return kExitDone;
}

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

// The check, then the worker's run, as choosing the port in the window's list does.
ExitCode CheckAndProgram(RunTracker& run, const std::string& chosen) {
  const ConnectionResult result = CheckConnection(run, chosen);
  if (result == ConnectionResult::kAccepted || result == ConnectionResult::kFileRefused) {
    run.FileChecked(result == ConnectionResult::kAccepted);
  }
  if (result != ConnectionResult::kAccepted) return ExitCodeOf(result);
  CKorvaneThread* worker = BeginKorvaneThread(run);
  // The worker opens the port again itself; it must find it closed.
  CloseComPort();
  if (worker == nullptr) return kExitNotStarted;
  worker->ResumeThread();
  while (!platform::WaitForThreads(60'000)) {
  }
  return static_cast<ExitCode>(run.ShownExitStatus().value_or(kExitNotStarted));
}

// --log: the port's file as the process's line trace, and every port opened through a
// backend that records what it does.
class LineLog {
 public:
  bool Open(const std::string& path, const std::string& port, const std::string& file, std::string& error) {
    log_ = TraceLog::Open(path, port, file, error);
    if (!log_) return false;
    previous_ = &platform::SerialBackend();
    tracing_ = std::make_unique<TracingSerialBackend>(*previous_, *log_);
    platform::SetSerialBackend(tracing_.get());
    SetLineTrace(log_.get());
    return true;
  }
  // After the run's threads have ended.
  ~LineLog() {
    if (!log_) return;
    SetLineTrace(nullptr);
    platform::SetSerialBackend(previous_);
  }
  LineLog() = default;
  LineLog(const LineLog&) = delete;
  LineLog& operator=(const LineLog&) = delete;

  void Flush() {
    if (log_) log_->Flush();
  }

 private:
  std::unique_ptr<TraceLog> log_;
  platform::ISerialBackend* previous_ = nullptr;
  std::unique_ptr<TracingSerialBackend> tracing_;
};

int ProgramOnePort(const Options& options) {
  CatchStopRequests();
  const std::string& port = options.ports.front();
  std::error_code sizeError;
  const std::uintmax_t size = std::filesystem::file_size(options.file, sizeError);
  const std::uint64_t imageSize = sizeError ? 0 : size;

  EventLines lines(stdout);
  std::unique_ptr<ICliView> view;
  if (options.json) {
    view = std::make_unique<EventView>(lines, port, options.file);
  } else {
    view = std::make_unique<TerminalView>(stdout, stderr, IsLiveTerminal(stdout));
  }
  RunTracker run(*view, options.file, imageSize);
  run.Started();
  // Before the run begins: what is wrong, as an event or as the usage error (or, for a
  // malformed remote port, the port error).
  const auto refuse = [&](const std::string& text, ExitCode status = kExitUsage) {
    run.Refused(text, status);
    return static_cast<int>(status);
  };

  LineLog log;
  if (std::string error; !options.log.empty() && !log.Open(options.log, port, options.file, error)) {
    return refuse(std::string(Say(CliText::kLogUnwritable)) + " " + error);
  }
  const std::string chosen = ChosenPort(port);
  // The name itself is not echoed: it may hold anything.
  if (chosen.empty() && platform::HasRemotePortScheme(port))
    return refuse(std::string(Say(CliText::kBadRemotePort)), kExitPort);
  if (chosen.empty()) return refuse(std::string(Say(CliText::kUnknownPort)));
  if (options.stationChild) StopWhenInputEnds();

  std::atomic<bool> finished{false};
  std::atomic<int> exitCode{kExitDone};
  std::thread worker([&] {
    exitCode = CheckAndProgram(run, chosen);
    finished = true;
  });

  while (!finished) {
    if (!WaitForStopRequest(kStopPollMs)) continue;
    run.Interrupted();
    TraceNote("stop requested: the port is closed and the run ends");
    // Every pause ends, the port is closed, and the worker gets a moment to notice.
    StopForExit(kWorkerGraceMs);
    log.Flush();
    run.Finished(kExitInterrupted);
    std::fflush(nullptr);
    std::_Exit(kExitInterrupted);
  }
  worker.join();
  run.Finished(exitCode);
  TraceNote("the run ended with exit status " + std::to_string(exitCode.load()));
  return exitCode;
}

int ProgramStation(const Options& options) {
  CatchStopRequests();
  StationSettings settings;
  settings.ports = options.ports;
  settings.file = options.file;
  settings.json = options.json;
  settings.log = options.log;
  StationOutput output;
  output.live = IsLiveTerminal(stdout);
  output.columns = TerminalColumns(stdout);
  return RunStation(settings, output, StartOwnProgram);
}

}  // namespace

int main(int argc, char** argv) {
  PrepareProcess();
  SelectLanguage();
  const ParseResult parsed = ParseOptions(CommandLineArguments(argc, argv));
  if (!parsed.options) return Usage(parsed.error);

  switch (parsed.options->command) {
    case Options::Command::kHelp: Put(stdout, Say(CliText::kUsage)); return kExitDone;
    case Options::Command::kList: return ListPortsOnly();
    case Options::Command::kProgram:
      return parsed.options->ports.size() > 1 ? ProgramStation(*parsed.options) : ProgramOnePort(*parsed.options);
  }
  return kExitUsage;
}
