#include "cli/run/TerminalView.h"

#include <algorithm>
#include <cmath>

#include "app/Catalogue.h"
#include "cli/Figures.h"
#include "cli/run/TraceLog.h"
#include "firmware/Ymodem.h"

namespace cli {
namespace {

constexpr int kBarWidth = 30;

}  // namespace

TerminalView::TerminalView(std::FILE* out, std::FILE* err, bool live, std::string file, std::uint64_t imageSize)
    : out_(out), err_(err), live_(live), file_(std::move(file)), imageSize_(imageSize) {}

void TerminalView::ShowStatus(TextEntry entry) {
  TraceStatus(entry);
  std::lock_guard lock(mutex_);
  phase_ = PhaseAfter(phase_, entry);
  if (entry == kTextDone && transferShown_) DrawProgress(imageSize_, true);
  EndProgressLine();
  std::fprintf(out_, "%s\n", Text(entry).c_str());
  std::fflush(out_);
}

void TerminalView::ShowNotice(const Notice& notice) {
  TraceNotice(notice);
  std::lock_guard lock(mutex_);
  if (const auto outcome = OutcomeOf(notice)) outcome_ = outcome;
  EndProgressLine();
  std::FILE* to = notice.kind == NoticeKind::kError ? err_ : out_;
  std::fprintf(to, "%s: %s\n", Text(notice.caption).c_str(), Text(notice.text).c_str());
  std::fflush(to);
}

void TerminalView::ShowProgress(int /*high*/) {
  std::lock_guard lock(mutex_);
  // The empty bar of the preparation is nothing to show; the transfer's is.
  if (phase_ != Phase::kUploading) return;
  transferShown_ = true;
  transferStart_ = Clock::now();
  DrawProgress(0, false);
}

void TerminalView::SetProgress(int position) {
  std::lock_guard lock(mutex_);
  if (transferShown_)
    DrawProgress(position > 0 ? YmodemBytesInBlocks(static_cast<std::uint64_t>(position), imageSize_) : 0, false);
}

void TerminalView::HideProgress() {
  std::lock_guard lock(mutex_);
  EndProgressLine();
}

std::optional<std::string> TerminalView::ChooseFirmwareFile(const FirmwareFileRequest& /*request*/) {
  return file_;
}

Phase TerminalView::CurrentPhase() const {
  std::lock_guard lock(mutex_);
  return phase_;
}

std::optional<ExitCode> TerminalView::Outcome() const {
  std::lock_guard lock(mutex_);
  return outcome_;
}

void TerminalView::Interrupted(DeviceState state) {
  Print(std::string(Say(CliText::kInterrupted)) + " " + std::string(Say(TextOf(state))), true);
}

void TerminalView::Print(std::string_view text, bool error) {
  std::lock_guard lock(mutex_);
  EndProgressLine();
  std::FILE* to = error ? err_ : out_;
  std::fprintf(to, "%.*s\n", static_cast<int>(text.size()), text.data());
  std::fflush(to);
}

void TerminalView::DrawProgress(std::uint64_t bytes, bool final) {
  const double share = imageSize_ == 0 ? 1.0 : static_cast<double>(bytes) / static_cast<double>(imageSize_);
  const int percent = static_cast<int>(share * 100.0);
  const double seconds = std::chrono::duration<double>(Clock::now() - transferStart_).count();
  const double rate = seconds > 0 ? static_cast<double>(bytes) / seconds : 0.0;
  const std::string figures =
      std::string(Say(CliText::kTransferred)) + " " + Grouped(bytes) + " / " + Grouped(imageSize_) + " bytes";

  if (!live_) {
    // Plain lines, one for every tenth of the image.
    const int tenth = percent / 10;
    if (tenth == lastTenth_ && !final) return;
    lastTenth_ = tenth;
    std::fprintf(out_, "%3d %%  %s\n", percent, figures.c_str());
    std::fflush(out_);
    return;
  }

  const int filled = static_cast<int>(share * kBarWidth);
  std::string bar(static_cast<std::size_t>(filled), '#');
  bar.resize(kBarWidth, '-');
  const std::string rateText = RateText(rate);
  std::string left;
  if (rate > 0 && bytes < imageSize_) {
    left =
        "  " + MinutesSeconds(static_cast<double>(imageSize_ - bytes) / rate) + " " + std::string(Say(CliText::kLeft));
  }
  // Back to the start of the line and the rest of it cleared, so the bar is drawn in place.
  std::fprintf(out_, "\r[%s] %3d %%  %s  %s%s\x1b[K", bar.c_str(), percent, figures.c_str(), rateText.c_str(),
               left.c_str());
  std::fflush(out_);
  lineOpen_ = true;
}

void TerminalView::EndProgressLine() {
  if (!lineOpen_) return;
  std::fputc('\n', out_);
  lineOpen_ = false;
}

}  // namespace cli
