#pragma once
// What a station shows of its ports, in one of three ways: on a terminal one live line
// per port, drawn again in place, with messages above them; otherwise every line after
// its port's name; with --json the events themselves. A summary table ends the first two.
// With --watch the image and its SHA-256 head them, and on a terminal the counters of
// the whole command follow the live lines.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/Events.h"
#include "cli/RunProgress.h"
#include "cli/station/StationRows.h"

namespace cli {

struct StationOutput {
  std::FILE* out = stdout;
  std::FILE* err = stderr;
  bool live = false;  // out is a terminal: one line per port, drawn in place
  int columns = 0;    // the terminal's width, 0 when unknown
};

class StationDisplay {
 public:
  // rows, one for each port, stay with the station, which fills them.
  StationDisplay(const StationOutput& output, bool json, const std::vector<PortRow>& rows);

  // imageFile and imageSha256 with --watch, empty otherwise.
  void Begin(const std::string& imageFile, const std::string& imageSha256);
  // One line of the run on rows[port], after its row has taken the line in: an event, or
  // something else the run printed.
  void Line(std::size_t port, const std::string& line, const std::optional<Event>& event);
  // The run on rows[port] has ended without reporting its end.
  void EndedWithoutReport(std::size_t port);
  // The station could not write the record of rows[port]'s run into the journal.
  void JournalFailed(std::size_t port, const std::string& reason);
  // A record could not be written: no run starts another unit. Said once.
  void NoFurtherUnit();
  // Now and then while the runs go on: the live lines follow their rows.
  void Tick();
  // Every run has ended: each device's state after an interruption, and the summary.
  void End(bool interrupted);

 private:
  bool Live() const;
  // A line of its own; on a terminal above the live lines.
  void Show(std::FILE* to, const std::string& text);
  void Redraw(bool now);
  // Back to the first live line, and everything from there cleared.
  void Erase();
  void Draw();
  // The lines drawn in place: one per port, and with --watch the counters.
  std::size_t LiveLines() const;

  const StationOutput& output_;
  bool json_;
  const std::vector<PortRow>& rows_;
  std::vector<TenthLines> tenths_;
  std::size_t portWidth_ = 0;
  bool drawn_ = false;
  bool noFurtherUnitSaid_ = false;
  bool dirty_ = false;
  std::uint64_t lastDrawMs_ = 0;
};

}  // namespace cli
