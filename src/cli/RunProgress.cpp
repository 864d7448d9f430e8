/*
 * Turns a run's byte counts and times into progress texts. ProgressText picks the parts for the
 * form asked for; the bar rests on DoneShare and the remaining time on TransferRate, while the
 * percentage is counted in whole numbers as long as they suffice. TenthLines thins the lines out
 * by remembering the last tenth it let through.
 */
#include "cli/RunProgress.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "cli/CliTexts.h"
#include "cli/Figures.h"

namespace cli {
namespace {

constexpr int kBarWidth = 20;
constexpr const char* kGap = "  ";

// Whole percents, counted in whole numbers so that 29 of 100 bytes are 29 %, not 28.
int Percent(const RunProgress& run) {
  // With no bytes expected, the first report counts as done, even one of 0 bytes: the test asks
  // whether bytes holds a value.
  if (run.total == 0) return run.bytes ? 100 : 0;
  const std::uint64_t bytes = std::min(run.bytes.value_or(0), run.total);
  // bytes * 100 would overflow here, so the share is taken in floating point.
  if (bytes > std::numeric_limits<std::uint64_t>::max() / 100) return static_cast<int>(DoneShare(run) * 100.0);
  return static_cast<int>(bytes * 100 / run.total);
}

std::string PercentText(const RunProgress& run) {
  char text[16];
  std::snprintf(text, sizeof text, "%3d %%", Percent(run));
  return text;
}

std::string Bar(const RunProgress& run) {
  // The cast rounds down: 29 % of 20 places is 5.8 and fills 5.
  const int filled = std::clamp(static_cast<int>(DoneShare(run) * kBarWidth), 0, kBarWidth);
  std::string bar(static_cast<std::size_t>(filled), '#');
  bar.resize(kBarWidth, '-');
  return "[" + bar + "]";
}

std::string ByteFigures(const RunProgress& run) {
  return Grouped(run.bytes.value_or(0)) + " / " + Grouped(run.total) + " " + std::string(Say(CliText::kBytes));
}

std::string TimeLeft(const RunProgress& run, double rate) {
  const std::uint64_t bytes = run.bytes.value_or(0);
  if (bytes >= run.total) return {};
  // The rate must be above 0, which ProgressText checks. 60,000 bytes left at 20,000 a second give
  // 0:03.
  return MinutesSeconds(static_cast<double>(run.total - bytes) / rate) + " " + std::string(Say(CliText::kLeft));
}

}  // namespace

double DoneShare(const RunProgress& run) {
  if (run.total == 0) return run.bytes ? 1.0 : 0.0;
  const double share = static_cast<double>(run.bytes.value_or(0)) / static_cast<double>(run.total);
  return std::clamp(share, 0.0, 1.0);
}

std::optional<double> TransferSeconds(const RunProgress& run) {
  if (!run.transferStart || !run.transferLast) return std::nullopt;
  return *run.transferLast - *run.transferStart;
}

std::optional<double> TransferRate(const RunProgress& run) {
  const std::optional<double> seconds = TransferSeconds(run);
  // Equal times would mean a division by zero, so they give no rate.
  if (!seconds || *seconds <= 0) return std::nullopt;
  return static_cast<double>(run.bytes.value_or(0)) / *seconds;
}

std::string ProgressText(const RunProgress& run, ProgressForm form) {
  const std::optional<double> rate = TransferRate(run);
  // The gap belongs to the rate text, so a form without a rate ends without stray spaces.
  const std::string rateText = rate ? kGap + RateText(*rate) : std::string();
  switch (form) {
    case ProgressForm::kLine:
      return PercentText(run) + kGap + std::string(Say(CliText::kTransferred)) + " " + ByteFigures(run);
    case ProgressForm::kBar: {
      std::string text = Bar(run) + " " + PercentText(run) + kGap + std::string(Say(CliText::kTransferred)) + " " +
                         ByteFigures(run) + rateText;
      if (rate && *rate > 0) {
        if (const std::string left = TimeLeft(run, *rate); !left.empty()) text += kGap + left;
      }
      return text;
    }
    case ProgressForm::kColumn: return Bar(run) + " " + PercentText(run) + kGap + ByteFigures(run) + rateText;
    case ProgressForm::kFigures: return ByteFigures(run) + rateText;
  }
  return {};
}

bool TenthLines::Due(const RunProgress& run, bool final) {
  const int tenth = Percent(run) / 10;
  // Calls in a row from 30 to 39 percent are due once; the final one is due in any case.
  if (tenth == lastTenth_ && !final) return false;
  lastTenth_ = tenth;
  return true;
}

}  // namespace cli
