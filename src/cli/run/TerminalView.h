#pragma once
// A run shown on a terminal: status lines and messages as lines, the transfer as a live
// progress bar (percentage, bytes, rate, time left) on a terminal and as a line for
// every tenth of the image otherwise.

#include <cstdio>
#include <string>
#include <string_view>

#include "cli/run/CliView.h"

namespace cli {

class TerminalView final : public ICliView {
 public:
  // out gets the run's progress, err its errors; live draws the progress bar in place.
  TerminalView(std::FILE* out, std::FILE* err, bool live);

  void Started(const RunProgress& /*run*/) override {}
  void Status(const RunProgress& run, TextEntry entry) override;
  void Message(const RunProgress& run, const Notice& notice) override;
  void Identified(const RunProgress& /*run*/) override {}
  void Transfer(const RunProgress& run) override;
  void ProgressHidden(const RunProgress& run) override;
  void FileChecked(const RunProgress& /*run*/, bool /*accepted*/, const std::string& /*reason*/) override {}
  // What the user does now, and whether the device runs the image.
  void Verifying(const RunProgress& run, std::uint32_t waitSeconds) override;
  void Verified(const RunProgress& run, std::optional<double> answered, std::uint32_t waitSeconds) override;
  // The device as found, the image's version and the verdict, a line each.
  void Verdict(const RunProgress& run, const std::string& image, const std::string& refusal) override;
  // "Interrupted." and what state the device is in, on the error stream.
  void Interrupted(const RunProgress& run, DeviceState state) override;
  void OwnError(const RunProgress& run, const std::string& text) override;
  // "The journal cannot be written:" and the reason, on the error stream.
  void JournalFailed(const RunProgress& run, const std::string& reason) override;
  // The usage error (see --help) or, for a malformed remote port, the reason alone.
  void Refused(const RunProgress& run, const std::string& text, ExitCode status) override;
  void Ended(const RunProgress& /*run*/, DeviceState /*state*/) override {}

 private:
  void DrawProgress(const RunProgress& run, bool final);
  void EndProgressLine();
  // A line of its own, below a live bar.
  void Print(std::FILE* to, std::string_view text);

  std::FILE* out_;
  std::FILE* err_;
  bool live_;
  bool lineOpen_ = false;  // a live bar is on the current line
  TenthLines tenths_;
};

}  // namespace cli
