#pragma once
// A run as korvane-cli shows it: to a person (TerminalView) or as event lines for other
// programs (EventView). The run does not talk to a view directly: RunTracker follows
// it, keeps its record and hands each step on, one call at a time, with the record as
// it stands after that step.

#include <cstdint>
#include <optional>
#include <string>

#include "cli/CliTexts.h"
#include "cli/RunProgress.h"
#include "run/RunView.h"

namespace cli {

class ICliView {
 public:
  virtual ~ICliView() = default;

  // The run is about to begin.
  virtual void Started(const RunProgress& run) = 0;
  // A status text of the run.
  virtual void Status(const RunProgress& run, TextEntry entry) = 0;
  // A message of the run.
  virtual void Message(const RunProgress& run, const Notice& notice) = 0;
  // The device answered: run.mode and run.version tell how.
  virtual void Identified(const RunProgress& run) = 0;
  // The transfer began or went on: run.bytes changed.
  virtual void Transfer(const RunProgress& run) = 0;
  // The run took its progress bar away.
  virtual void ProgressHidden(const RunProgress& run) = 0;
  // The connection check accepted the file, or refused it for reason.
  virtual void FileChecked(const RunProgress& run, bool accepted, const std::string& reason) = 0;
  // The image was written; the device is asked for its version for up to waitSeconds
  // (--verify, --watch).
  virtual void Verifying(const RunProgress& run, std::uint32_t waitSeconds) = 0;
  // The verification has ended: run.exitStatus is 0 with run.versionAfter, or
  // kExitNotRunning with answered, the version another firmware answered with, or
  // nothing when no application answered within waitSeconds.
  virtual void Verified(const RunProgress& run, std::optional<double> answered, std::uint32_t waitSeconds) = 0;
  // --check: the run stopped after the file check; the verdict on image, the file the
  // user gave, and why it would not be programmed (one line) unless run.exitStatus is 0.
  virtual void Verdict(const RunProgress& run, const std::string& image, const std::string& refusal) = 0;
  // A stop request (Ctrl-C, SIGTERM, SIGHUP, a station's) ends the run, leaving the
  // device in state; its end follows.
  virtual void Interrupted(const RunProgress& run, DeviceState state) = 0;
  // A failure of korvane-cli's own while the run went on (a trace that could not be
  // written), before the run's end.
  virtual void OwnError(const RunProgress& run, const std::string& text) = 0;
  // The run's record could not be written to the journal (--journal), for reason.
  virtual void JournalFailed(const RunProgress& run, const std::string& reason) = 0;
  // korvane-cli cannot begin the run (a port that names nothing, say); its end follows.
  virtual void Refused(const RunProgress& run, const std::string& text, ExitCode status) = 0;
  // The run has ended with run.exitStatus, leaving the device in state.
  virtual void Ended(const RunProgress& run, DeviceState state) = 0;
};

}  // namespace cli
