#pragma once
// The view that the run talks to in korvane-cli. It keeps the run's one record
// (RunProgress), notes each status text and message in the --log trace whichever view
// shows the run, and hands each step on to that view.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cli/RunProgress.h"
#include "cli/run/CliView.h"
#include "run/RunView.h"

namespace cli {

class RunTracker final : public IRunView {
 public:
  // view shows the run; file is the image the user gave, imageSize its length.
  RunTracker(ICliView& view, std::string file, std::uint64_t imageSize);

  void ShowStatus(TextEntry entry) override;
  void ShowNotice(const Notice& notice) override;
  void ShowProgress(int high) override;
  void SetProgress(int position) override;
  void HideProgress() override;
  void ShowPorts(const std::vector<std::string>& /*items*/) override {}
  void ShowConnectedPort(const std::string& /*port*/) override {}
  void AllowPortChoice(bool /*allowed*/) override {}
  void AllowStart(bool /*allowed*/) override {}
  void ShowRunning(bool /*running*/) override {}
  // The file the user gave, whatever is asked.
  std::optional<std::string> ChooseFirmwareFile(const FirmwareFileRequest& request) override;

  // korvane-cli's own steps around the run.
  void Started();
  void FileChecked(bool accepted);
  // A stop request ends the run: the device's state is that of this moment.
  void Interrupted();
  void OwnError(const std::string& text);
  // korvane-cli cannot begin the run: the reason, then the run's end with status.
  void Refused(const std::string& text, ExitCode status);
  // The run has ended with exitStatus (after an interruption, kExitInterrupted).
  void Finished(int exitStatus);

  // The exit status the run has shown so far: done, or the failure its message stands
  // for; nothing while it has shown no end.
  std::optional<int> ShownExitStatus() const;

 private:
  // The record as of now; under the lock.
  const RunProgress& Now();
  void MoveTransfer(std::uint64_t bytes);

  ICliView& view_;
  std::string file_;
  std::uint64_t startMs_;

  mutable std::mutex mutex_;
  RunProgress run_;
  std::string lastError_;  // the last error message, why a file was refused
  std::optional<DeviceState> interruptedIn_;
};

}  // namespace cli
