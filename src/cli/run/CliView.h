#pragma once
// A run as korvane-cli shows it: to a person (TerminalView) or as event lines for other
// programs (EventView). Both follow the run through its view and learn from korvane-cli
// what the view alone does not see.

#include <optional>

#include "cli/CliTexts.h"
#include "cli/RunOutcome.h"
#include "run/RunView.h"

namespace cli {

class ICliView : public IRunView {
 public:
  void ShowPorts(const std::vector<std::string>& /*items*/) override {}
  void ShowConnectedPort(const std::string& /*port*/) override {}
  void AllowPortChoice(bool /*allowed*/) override {}
  void AllowStart(bool /*allowed*/) override {}
  void ShowRunning(bool /*running*/) override {}

  virtual Phase CurrentPhase() const = 0;
  // The exit status of the run as far as it has shown its end: done, or the failure it
  // reported; nothing while no ending was shown.
  virtual std::optional<ExitCode> Outcome() const = 0;

  // The run is about to begin.
  virtual void Started() {}
  // The connection check ended with the file accepted or refused.
  virtual void FileChecked(bool /*accepted*/) {}
  // The run ended with this exit status.
  virtual void Finished(int /*exitStatus*/) {}
  // A stop request (Ctrl-C, SIGTERM, SIGHUP) ends the run, leaving the device in state.
  virtual void Interrupted(DeviceState state) = 0;
};

}  // namespace cli
