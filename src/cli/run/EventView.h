#pragma once
// korvane-cli --json: the run as one JSON object per line (Events.h), for other programs
// and for a station that runs one korvane-cli per port.

#include <cstdio>
#include <mutex>
#include <string>

#include "cli/Events.h"
#include "cli/run/CliView.h"

namespace cli {

// Where a run's events go.
class IEventSink {
 public:
  virtual ~IEventSink() = default;
  virtual void Emit(const Event& event) = 0;
};

// Writes each event as one line and hands it on at once. A write that fails (the
// reader has gone) is dropped: the run goes on.
class EventLines final : public IEventSink {
 public:
  explicit EventLines(std::FILE* out) : out_(out) {}
  void Emit(const Event& event) override;

 private:
  std::mutex mutex_;
  std::FILE* out_;
};

class EventView final : public ICliView {
 public:
  // port as the user gave it; file the image the user gave; unit the unit's number in
  // its slot with --watch, 0 otherwise.
  EventView(IEventSink& lines, std::string port, std::string file, int unit = 0);

  void Started(const RunProgress& run) override;
  void Status(const RunProgress& run, TextEntry entry) override;
  void Message(const RunProgress& run, const Notice& notice) override;
  void Identified(const RunProgress& run) override;
  void Transfer(const RunProgress& run) override;
  void ProgressHidden(const RunProgress& /*run*/) override {}
  void FileChecked(const RunProgress& run, bool accepted, const std::string& reason) override;
  void Verifying(const RunProgress& run, std::uint32_t waitSeconds) override;
  // "verified", or the message that the device does not run the image.
  void Verified(const RunProgress& run, std::optional<double> answered, std::uint32_t waitSeconds) override;
  // The events have told it: "identified", "file", and "finished" with "checked".
  void Verdict(const RunProgress& /*run*/, const std::string& /*image*/, const std::string& /*refusal*/) override {}
  void Interrupted(const RunProgress& run, DeviceState state) override;
  void OwnError(const RunProgress& run, const std::string& text) override;
  // "journal-failed", also after a stop request.
  void JournalFailed(const RunProgress& run, const std::string& reason) override;
  void Refused(const RunProgress& run, const std::string& text, ExitCode status) override;
  void Ended(const RunProgress& run, DeviceState state) override;

 private:
  // An event of the run; none after a stop request, whose end follows.
  void Emit(const RunProgress& run, EventBody body);
  // An event of korvane-cli's own; none after the last, "finished".
  void EmitOwn(const RunProgress& run, EventBody body);

  IEventSink& lines_;
  std::string port_;
  std::string file_;
  int unit_;
  bool stopped_ = false;
  bool finished_ = false;
};

}  // namespace cli
