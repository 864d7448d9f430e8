/*
 * Prints a run as plain lines on two streams, with errors and refusals on err_ and the rest on
 * out_. On a live terminal the transfer is a bar redrawn on one open line, and lineOpen_ remembers
 * that this line still lacks its newline. Whatever prints next must therefore go through Print or
 * call EndProgressLine first, or its text would land on the bar.
 */
#include "cli/run/TerminalView.h"

#include "app/Catalogue.h"
#include "cli/Figures.h"
#include "cli/OneLine.h"
#include "firmware/FileSelect.h"
#include "run/ProgramState.h"

namespace cli {

TerminalView::TerminalView(std::FILE* out, std::FILE* err, bool live) : out_(out), err_(err), live_(live) {}

void TerminalView::Status(const RunProgress& run, TextEntry entry) {
  // The bar is drawn once more at its final count before the status text ends its line. Without a
  // transfer run.bytes is empty and no bar appears.
  if (entry == kTextDone && run.bytes) DrawProgress(run, true);
  Print(out_, Text(entry));
}

void TerminalView::Message(const RunProgress& /*run*/, const Notice& notice) {
  Print(notice.kind == NoticeKind::kError ? err_ : out_, Text(notice.caption) + ": " + Text(notice.text));
}

void TerminalView::Transfer(const RunProgress& run) {
  DrawProgress(run, false);
}

void TerminalView::ProgressHidden(const RunProgress& /*run*/) {
  EndProgressLine();
}

void TerminalView::Verifying(const RunProgress& /*run*/, std::uint32_t waitSeconds) {
  Print(out_, Say(CliText::kVerifyWait, std::to_string(waitSeconds)));
}

void TerminalView::Verified(const RunProgress& run, std::optional<double> answered, std::uint32_t waitSeconds) {
  // The outcome is read from the record, so exitStatus and versionAfter have to be set before this
  // call, as RunTracker::Verified does.
  if (run.exitStatus == kExitDone) {
    Print(out_, Say(CliText::kVerified, VersionText(run.versionAfter.value_or(0.0))));
  } else if (answered) {
    Print(err_, Say(CliText::kNotRunningVersion, VersionText(*answered)));
  } else {
    Print(err_, Say(CliText::kNotRunningSilent, std::to_string(waitSeconds)));
  }
}

void TerminalView::Verdict(const RunProgress& run, const std::string& image, const std::string& refusal) {
  std::string device;
  // Any mode other than these two is shown as no device having answered. An application without a
  // known version is named without a number.
  if (run.mode == kModeApplication) {
    device = std::string(Say(CliText::kApplication));
    if (run.version) device += " " + VersionText(*run.version);
  } else if (run.mode == kModeBootloader) {
    device = std::string(Say(CliText::kBootloader));
  } else {
    device = std::string(Say(CliText::kNoDeviceAnswered));
  }
  Print(out_, std::string(Say(CliText::kDeviceHead)) + " " + device);
  const std::optional<double> version = FirmwareVersionOfImage(image);
  Print(out_, std::string(Say(CliText::kImageHead)) + " " + image + ", " +
                  (version ? std::string(Say(CliText::kVersionWord)) + " " + VersionText(*version)
                           : std::string(Say(CliText::kNoVersionInName))));
  if (run.exitStatus == kExitDone) {
    Print(out_, Say(CliText::kWouldProgram));
  } else {
    // The refusal can be a message of several lines, so it is folded to keep the verdict on one
    // line.
    Print(out_, std::string(Say(CliText::kWouldNotProgram)) + " " + OneLine(refusal));
  }
}

void TerminalView::Interrupted(const RunProgress& /*run*/, DeviceState state) {
  Print(err_, std::string(Say(CliText::kInterrupted)) + " " + std::string(Say(TextOf(state))));
}

void TerminalView::OwnError(const RunProgress& /*run*/, const std::string& text) {
  Print(err_, text);
}

void TerminalView::JournalFailed(const RunProgress& /*run*/, const std::string& reason) {
  Print(err_, std::string(Say(CliText::kJournalUnwritable)) + " " + reason);
}

void TerminalView::Refused(const RunProgress& /*run*/, const std::string& text, ExitCode status) {
  // This text bypasses Print, so an open bar has to be ended here.
  EndProgressLine();
  const std::string shown = status == kExitUsage ? UsageError(text) : text + "\n";
  std::fwrite(shown.data(), 1, shown.size(), err_);
  std::fflush(err_);
}

void TerminalView::DrawProgress(const RunProgress& run, bool final) {
  // Without a live terminal no control characters are written: tenths_ decides whether this step
  // earns a line, and lineOpen_ stays false.
  if (!live_) {
    if (tenths_.Due(run, final)) Print(out_, ProgressText(run, ProgressForm::kLine));
    return;
  }
  // Back to the start of the line and the rest of it cleared, so the bar is drawn in place.
  const std::string line = "\r" + ProgressText(run, ProgressForm::kBar) + "\x1b[K";
  // The text has no newline, so a line-buffered stream would hold it back without the flush.
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fflush(out_);
  lineOpen_ = true;
}

void TerminalView::EndProgressLine() {
  if (!lineOpen_) return;
  // The newline goes to out_, where the bar was drawn, even when the next text is meant for err_.
  std::fputc('\n', out_);
  lineOpen_ = false;
}

void TerminalView::Print(std::FILE* to, std::string_view text) {
  EndProgressLine();
  // A string_view need not end in a null character, so its length is passed as the precision.
  std::fprintf(to, "%.*s\n", static_cast<int>(text.size()), text.data());
  std::fflush(to);
}

}  // namespace cli
