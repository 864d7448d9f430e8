#pragma once
// How far one run on one port has come: the one record of it that the single run's
// views are handed (RunTracker keeps it) and that a station keeps of each of its runs
// (from their events), and the one wording of a transfer's progress.

#include <cstdint>
#include <optional>
#include <string>

#include "cli/RunOutcome.h"

namespace cli {

struct RunProgress {
  double elapsed = 0;  // seconds since the run began, as of this record
  Phase phase = Phase::kChecking;
  std::uint8_t mode = 0;          // kMode*: how the device was found
  std::optional<double> version;  // the application's firmware version
  std::uint64_t total = 0;        // the image's size in bytes
  // Acknowledged by the device; nothing before the transfer began.
  std::optional<std::uint64_t> bytes;
  // The run's seconds at the transfer's first and at its latest progress.
  std::optional<double> transferStart;
  std::optional<double> transferLast;
  // How the run ended, as far as it has shown it: the failure its message stands for,
  // or the status of its end.
  std::optional<int> exitStatus;
  // What status 0 stands for in this run: a check's verdict, a written image, one
  // verified, or a device found already current.
  Success success = Success::kWritten;
  // The version the restarted device answered with, once it runs the image.
  std::optional<double> versionAfter;
};

// The share of the image the device has acknowledged, from 0 to 1 (an image whose size
// is unknown counts as done once its transfer ends).
double DoneShare(const RunProgress& run);
// Seconds from the transfer's first to its latest progress; nothing before it began.
std::optional<double> TransferSeconds(const RunProgress& run);
// Bytes per second of the transfer so far; nothing before it has taken any time.
std::optional<double> TransferRate(const RunProgress& run);

// The ways a transfer's progress is shown.
enum class ProgressForm {
  kLine,     // " 49 %  Transferred 10,240 / 20,780 bytes": a line of its own
  kBar,      // "[#########-----------]  49 %  Transferred 10,240 / 20,780 bytes  10.2 KB/s  0:01 left"
  kColumn,   // "[#########-----------]  49 %  10,240 / 20,780 bytes  10.2 KB/s": in a station's live line
  kFigures,  // "10,240 / 20,780 bytes  10.2 KB/s": after the outcome in a station's live line
};

// The progress of the run's transfer, in the user's language.
std::string ProgressText(const RunProgress& run, ProgressForm form);

// Where progress is printed line by line: a line whenever the transfer reaches another
// tenth of the image.
class TenthLines {
 public:
  // Whether the progress is worth a line; the last line of a transfer (final) always is.
  bool Due(const RunProgress& run, bool final = false);

 private:
  int lastTenth_ = -1;
};

}  // namespace cli
