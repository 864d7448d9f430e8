#include "cli/run/TerminalView.h"

#include "app/Catalogue.h"

namespace cli {

TerminalView::TerminalView(std::FILE* out, std::FILE* err, bool live) : out_(out), err_(err), live_(live) {}

void TerminalView::Status(const RunProgress& run, TextEntry entry) {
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

void TerminalView::Interrupted(const RunProgress& /*run*/, DeviceState state) {
  Print(err_, std::string(Say(CliText::kInterrupted)) + " " + std::string(Say(TextOf(state))));
}

void TerminalView::OwnError(const RunProgress& /*run*/, const std::string& text) {
  Print(err_, text);
}

void TerminalView::Refused(const RunProgress& /*run*/, const std::string& text, ExitCode status) {
  EndProgressLine();
  const std::string shown = status == kExitUsage ? UsageError(text) : text + "\n";
  std::fwrite(shown.data(), 1, shown.size(), err_);
  std::fflush(err_);
}

void TerminalView::DrawProgress(const RunProgress& run, bool final) {
  if (!live_) {
    if (tenths_.Due(run, final)) Print(out_, ProgressText(run, ProgressForm::kLine));
    return;
  }
  // Back to the start of the line and the rest of it cleared, so the bar is drawn in place.
  const std::string line = "\r" + ProgressText(run, ProgressForm::kBar) + "\x1b[K";
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fflush(out_);
  lineOpen_ = true;
}

void TerminalView::EndProgressLine() {
  if (!lineOpen_) return;
  std::fputc('\n', out_);
  lineOpen_ = false;
}

void TerminalView::Print(std::FILE* to, std::string_view text) {
  EndProgressLine();
  std::fprintf(to, "%.*s\n", static_cast<int>(text.size()), text.data());
  std::fflush(to);
}

}  // namespace cli
