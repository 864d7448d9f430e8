#pragma once
// A run shown on a terminal: status lines and messages as lines, the transfer as a live
// progress bar (percentage, bytes, rate, time left) on a terminal and as plain lines
// otherwise. It also notes how far the run came and how it ended, for the exit status
// and for what to tell the user after Ctrl-C.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

#include "cli/run/CliView.h"

namespace cli {

class TerminalView final : public ICliView {
 public:
  using Clock = std::chrono::steady_clock;

  // out gets the run's progress, err its errors; live draws the progress bar in place.
  // The file is the image the user gave; imageSize its length in bytes.
  TerminalView(std::FILE* out, std::FILE* err, bool live, std::string file, std::uint64_t imageSize);

  void ShowStatus(TextEntry entry) override;
  void ShowNotice(const Notice& notice) override;
  void ShowProgress(int high) override;
  void SetProgress(int position) override;
  void HideProgress() override;
  std::optional<std::string> ChooseFirmwareFile(const FirmwareFileRequest& request) override;

  Phase CurrentPhase() const override;
  std::optional<ExitCode> Outcome() const override;
  // "Interrupted." and what state the device is in, on the error stream.
  void Interrupted(DeviceState state) override;
  // Prints a line of the program's own, below a live bar.
  void Print(std::string_view text, bool error);

 private:
  void DrawProgress(std::uint64_t bytes, bool final);
  void EndProgressLine();

  mutable std::mutex mutex_;
  std::FILE* out_;
  std::FILE* err_;
  bool live_;
  std::string file_;
  std::uint64_t imageSize_;
  Phase phase_ = Phase::kChecking;
  std::optional<ExitCode> outcome_;
  bool transferShown_ = false;
  bool lineOpen_ = false;  // a live bar is on the current line
  int lastTenth_ = -1;     // plain lines: the last tenth of the image reported
  Clock::time_point transferStart_{};
};

}  // namespace cli
