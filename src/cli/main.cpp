// korvane-cli: the programming run of Quendralovix Korvane without its window, for
// scripts, service benches and production lines.

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/Language.h"
#include "cli/CliOptions.h"
#include "cli/CliTexts.h"
#include "cli/TerminalView.h"
#include "platform/ComNames.h"
#include "platform/Thread.h"
#include "serial/PortList.h"
#include "serial/PortNumbering.h"
#include "serial/PortOperations.h"
#include "worker/ConnectionCheck.h"
#include "worker/KorvaneThread.h"

namespace {

using namespace cli;

constexpr std::uint32_t kWorkerGraceMs = 1000;
constexpr long kSignalPollNs = 100'000'000;

void Put(std::FILE* to, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), to);
}

int Usage(const std::string& error) {
  std::fprintf(stderr, "korvane-cli: %s\n", error.c_str());
  Put(stderr, Say(CliText::kSeeHelp));
  Put(stderr, "\n");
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

// "COM3" as the connection check reads it, for a COM name from --list or a device path;
// empty when the text is neither.
std::string ChosenPort(const std::string& port) {
  if (port.starts_with("/dev/")) {
    const int number = NumberForTypedPath(port);
    return number > 0 ? "COM" + std::to_string(number) : std::string();
  }
  if (port.starts_with("COM") && platform::ParseComNumber(port) > 0) {
    // The system's ports get their numbers as --list shows them.
    ListPorts();
    return port;
  }
  return {};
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
ExitCode CheckAndProgram(TerminalView& view, const std::string& chosen) {
  const ConnectionResult result = CheckConnection(view, chosen);
  if (result != ConnectionResult::kAccepted) return ExitCodeOf(result);
  CKorvaneThread* worker = BeginKorvaneThread(view);
  // The worker opens the port again itself; it must find it closed.
  CloseComPort();
  if (worker == nullptr) return kExitNotStarted;
  worker->ResumeThread();
  while (!platform::WaitForThreads(60'000)) {
  }
  return view.Outcome().value_or(kExitNotStarted);
}

CliText StateAfterInterrupt(TerminalView::Phase phase) {
  switch (phase) {
    case TerminalView::Phase::kChecking: return CliText::kUnchanged;
    case TerminalView::Phase::kPreparing:
      return g_nProgramMode == kModeApplication ? CliText::kMaybeBootloader : CliText::kInBootloader;
    case TerminalView::Phase::kUploading: return CliText::kIncomplete;
    case TerminalView::Phase::kDone: return CliText::kWritten;
  }
  return CliText::kUnchanged;
}

int Program(const Options& options) {
  // Ctrl-C and SIGTERM are taken by this thread alone, and only where it waits for
  // them: every thread started from here inherits the blocked signals.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  const std::string chosen = ChosenPort(options.port);
  if (chosen.empty()) return Usage(std::string(Say(CliText::kUnknownPort)));

  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(options.file, error);
  TerminalView view(stdout, stderr, isatty(STDOUT_FILENO) != 0, options.file, error ? 0 : size);

  std::atomic<bool> finished{false};
  std::atomic<int> exitCode{kExitDone};
  std::thread run([&] {
    exitCode = CheckAndProgram(view, chosen);
    finished = true;
  });

  const timespec poll{0, kSignalPollNs};
  while (!finished) {
    if (sigtimedwait(&stopSignals, nullptr, &poll) < 0) continue;  // no signal within the poll
    view.Print(
        std::string(Say(CliText::kInterrupted)) + " " + std::string(Say(StateAfterInterrupt(view.CurrentPhase()))),
        true);
    // Every pause ends, the port is closed, and the worker gets a moment to notice.
    StopForExit(kWorkerGraceMs);
    std::fflush(nullptr);
    std::_Exit(kExitInterrupted);
  }
  run.join();
  return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
  SelectLanguage();
  const ParseResult parsed = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed.options) return Usage(parsed.error);

  switch (parsed.options->command) {
    case Options::Command::kHelp: Put(stdout, Say(CliText::kUsage)); return kExitDone;
    case Options::Command::kList: return ListPortsOnly();
    case Options::Command::kProgram: return Program(*parsed.options);
  }
  return kExitUsage;
}
