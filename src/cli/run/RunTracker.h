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
  // view shows the run; file is the image the user gave, imageSize its length. aim is
  // what the run does when it succeeds: kChecked for --check, kWritten otherwise (a
  // verification makes it kVerified).
  RunTracker(ICliView& view, std::string file, std::uint64_t imageSize, Success aim = Success::kWritten);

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
  // The device as a slot of the line found it (--watch), in place of the connection
  // check's identification: kModeApplication with its version, or kModeBootloader.
  void Found(std::uint8_t mode, std::optional<double> version);
  // --watch: the device found already runs the image's version; nothing is sent to it.
  void AlreadyCurrent();
  // After a run that wrote the image: the verification begins, and how it ended
  // (running: the application answered with the image's version; answered: the version
  // it answered with, nothing when no application answered).
  void Verifying(std::uint32_t waitSeconds);
  void Verified(bool running, std::optional<double> answered, std::uint32_t waitSeconds);
  // A stop request ends the run: the device's state is that of this moment.
  void Interrupted();
  void OwnError(const std::string& text);
  // The run's record could not be written to the journal.
  void JournalFailed(const std::string& reason);
  // korvane-cli cannot begin the run: the reason, then the run's end with status.
  void Refused(const std::string& text, ExitCode status);
  // The run has ended with exitStatus (after an interruption, kExitInterrupted).
  void Finished(int exitStatus);

  // The exit status the run has shown so far: done, or the failure its message stands
  // for; nothing while it has shown no end.
  std::optional<int> ShownExitStatus() const;
  // The record as it stands, and the state the run leaves the device in (for the
  // journal).
  RunProgress Progress() const;
  DeviceState StateNow() const;

 private:
  // The record as of now; under the lock.
  const RunProgress& Now();
  void MoveTransfer(std::uint64_t bytes);

  ICliView& view_;
  std::string file_;
  Success aim_;
  std::uint64_t startMs_;

  mutable std::mutex mutex_;
  RunProgress run_;
  std::string lastError_;  // the last error message, why a file was refused
  std::optional<DeviceState> interruptedIn_;
};

}  // namespace cli
