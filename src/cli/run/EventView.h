#pragma once
// korvane-cli --json: the run as one JSON object per line (Events.h), for other programs
// and for a station that runs one korvane-cli per port.

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

#include "cli/Events.h"
#include "cli/run/CliView.h"

namespace cli {

// Writes each event as one line and hands it on at once. A write that fails (the
// reader has gone) is dropped: the run goes on.
class EventLines {
 public:
  explicit EventLines(std::FILE* out) : out_(out) {}
  void Emit(const Event& event);

 private:
  std::mutex mutex_;
  std::FILE* out_;
};

class EventView final : public ICliView {
 public:
  // port as the user gave it; file the image the user gave, imageSize its length.
  EventView(EventLines& lines, std::string port, std::string file, std::uint64_t imageSize);

  void ShowStatus(TextEntry entry) override;
  void ShowNotice(const Notice& notice) override;
  void ShowProgress(int high) override;
  void SetProgress(int position) override;
  void HideProgress() override {}
  std::optional<std::string> ChooseFirmwareFile(const FirmwareFileRequest& request) override;

  Phase CurrentPhase() const override;
  std::optional<ExitCode> Outcome() const override;
  void Started() override;
  void FileChecked(bool accepted) override;
  void Finished(int exitStatus) override;
  void Interrupted(DeviceState state) override;

  // An error of korvane-cli's own, before the run could begin, as a message.
  void Refused(const std::string& text);

 private:
  // The event of this port at this moment.
  Event Now(EventBody body) const;
  // Every event but the last: "finished" ends the lines.
  void Emit(EventBody body);
  void Progress(std::uint64_t bytes);
  void Finish(int exitStatus, DeviceState state);

  EventLines& lines_;
  std::string port_;
  std::string file_;
  std::uint64_t imageSize_;
  std::uint64_t startMs_;

  mutable std::mutex mutex_;
  Phase phase_ = Phase::kChecking;
  std::optional<ExitCode> outcome_;
  std::string lastError_;  // the last error message, why a file was refused
  std::optional<std::uint64_t> bytes_;
  std::uint64_t transferStartMs_ = 0;
  std::uint64_t transferLastMs_ = 0;
  bool finished_ = false;
};

}  // namespace cli
