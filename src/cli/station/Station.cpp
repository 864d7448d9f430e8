#include "cli/station/Station.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "cli/CliOptions.h"
#include "cli/CliTexts.h"
#include "cli/station/StationDisplay.h"
#include "cli/station/StationRows.h"
#include "cli/system/Signals.h"
#include "cli/system/StopRequest.h"
#include "cli/system/Terminal.h"
#include "platform/Clock.h"

namespace cli {
namespace {

// How often the station looks at the clock when no run says anything.
constexpr std::uint32_t kTickMs = 100;
constexpr std::size_t kReadChunk = 4096;

// What the reading threads hand to the station.
struct Item {
  std::size_t run = 0;
  bool end = false;  // the run's process has ended; its output is all read
  std::string line;
  std::optional<Event> event;  // what the line holds, read by the reading thread
  ChildEnd ending;
};

class Inbox {
 public:
  void Push(Item item) {
    {
      std::lock_guard lock(mutex_);
      items_.push_back(std::move(item));
    }
    arrived_.notify_one();
  }

  std::optional<Item> Pop(std::uint32_t timeoutMs) {
    std::unique_lock lock(mutex_);
    if (!arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !items_.empty(); })) {
      return std::nullopt;
    }
    Item item = std::move(items_.front());
    items_.pop_front();
    return item;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<Item> items_;
};

// The run on one port, as a process.
struct Run {
  std::unique_ptr<IChildProcess> child;
  std::thread reader;
  std::uint64_t startMs = 0;
  std::uint64_t lastHeardMs = 0;
  bool ended = false;
  // Asked to stop (its input closed), by the stop request or because it fell silent,
  // and killed if it has not ended after the grace.
  std::optional<std::uint64_t> askedToStopAtMs;
  bool hung = false;    // taken for hung: what it says from then on is not taken in
  bool killed = false;  // after the grace
};

void AskToStop(Run& run, std::uint64_t nowMs) {
  if (run.askedToStopAtMs) return;
  run.askedToStopAtMs = nowMs;
  run.child->CloseInput();
}

// Cuts a run's output into lines and reads each one as an event, on the reading thread,
// so that the station's loop (which acts on Ctrl-C and the hang limit) never waits for
// it. A line is at most kEventLineMax long: what a line without an end brings beyond
// that is dropped, and the part kept is no event.
class LineReader {
 public:
  LineReader(std::size_t run, Inbox& inbox) : run_(run), inbox_(inbox) {}

  void Take(std::string_view piece) {
    while (!piece.empty()) {
      const std::size_t end = piece.find('\n');
      const std::string_view part = piece.substr(0, end);
      if (!overlong_) {
        const std::size_t room = kEventLineMax - pending_.size();
        pending_.append(part.substr(0, room));
        overlong_ = part.size() > room;
      }
      if (end == std::string_view::npos) return;
      EndLine();
      piece.remove_prefix(end + 1);
    }
  }

  // The output's end: a last line without its line feed.
  void Finish() {
    if (!pending_.empty() || overlong_) EndLine();
  }

 private:
  void EndLine() {
    if (!overlong_ && !pending_.empty() && pending_.back() == '\r') pending_.pop_back();
    Item item{run_, false, std::move(pending_), std::nullopt, {}};
    if (overlong_) {
      item.line += kCut;
    } else {
      item.event = ReadEventLine(item.line);
    }
    inbox_.Push(std::move(item));
    pending_.clear();
    overlong_ = false;
  }

  static constexpr std::string_view kCut = " [...]";

  std::size_t run_;
  Inbox& inbox_;
  std::string pending_;
  bool overlong_ = false;  // the line went on beyond kEventLineMax
};

// Reads a run's output line by line until its end, then waits for its process.
void ReadRun(IChildProcess& child, std::size_t run, Inbox& inbox) {
  LineReader lines(run, inbox);
  char buffer[kReadChunk];
  for (;;) {
    const std::size_t got = child.Read(buffer, sizeof buffer);
    if (got == 0) break;
    lines.Take({buffer, got});
  }
  lines.Finish();
  inbox.Push({run, true, {}, std::nullopt, child.Wait()});
}

// Sorts out a run whose process has ended.
void EndRun(Run& run, PortRow& row, const ChildEnd& ending, std::uint64_t nowMs, std::uint32_t silenceLimitMs) {
  run.ended = true;
  row.seconds = static_cast<double>(nowMs - run.startMs) / 1000.0;
  // A run taken for hung ends as hung, whatever it said about its end when it was asked
  // to stop.
  if (row.finished && !run.hung) return;
  if (run.hung) {
    const std::string limit = silenceLimitMs % 1000 == 0 ? std::to_string(silenceLimitMs / 1000) + " s"
                                                         : std::to_string(silenceLimitMs) + " ms";
    EndWithoutReport(row, Ending::kHung, kExitNoResult, limit + ".");
  } else if (run.killed) {
    EndWithoutReport(row, Ending::kStopped, kExitInterrupted, {});
  } else if (ending.exited && ending.status != kExitDone) {
    // A run that could not begin (a port that names nothing, say) ends before its events.
    EndWithoutReport(row, Ending::kExited, ending.status, {});
  } else {
    EndWithoutReport(row, Ending::kCrashed, kExitNoResult,
                     ending.exited ? "its process ended without a word on how the run ended." : ending.how);
  }
}

}  // namespace

std::vector<std::string> ChildArguments(const StationSettings& settings, const std::string& port) {
  std::vector<std::string> arguments = {"--port", port, "--file", settings.file, "--station-child"};
  if (!settings.log.empty()) {
    arguments.push_back("--log");
    arguments.push_back(LogFileForPort(settings.log, port));
  }
  return arguments;
}

int RunStation(const StationSettings& settings, const StationOutput& output, const ChildStarter& start) {
  std::vector<PortRow> rows(settings.ports.size());
  std::vector<Run> runs(settings.ports.size());
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i].port = settings.ports[i];
  Inbox inbox;
  StationDisplay display(output, settings.json, rows);
  display.Begin();

  for (std::size_t i = 0; i < runs.size(); ++i) {
    Run& run = runs[i];
    run.startMs = run.lastHeardMs = platform::Clock().NowMs();
    std::string error;
    run.child = start(ChildArguments(settings, rows[i].port), error);
    if (!run.child) {
      run.ended = true;
      EndWithoutReport(rows[i], Ending::kNotStarted, kExitNotStarted, error);
      display.EndedWithoutReport(i);
      continue;
    }
    run.reader = std::thread(ReadRun, std::ref(*run.child), i, std::ref(inbox));
  }

  std::optional<std::uint64_t> stopAtMs;
  const auto running = [&] { return std::any_of(runs.begin(), runs.end(), [](const Run& r) { return !r.ended; }); };
  while (running()) {
    if (std::optional<Item> item = inbox.Pop(kTickMs)) {
      Run& run = runs[item->run];
      PortRow& row = rows[item->run];
      const std::uint64_t now = platform::Clock().NowMs();
      run.lastHeardMs = now;
      if (item->end) {
        const bool reported = row.finished && !run.hung;
        EndRun(run, row, item->ending, now, settings.silenceLimitMs);
        if (!reported) display.EndedWithoutReport(item->run);
      } else {
        const std::optional<Event>& event = item->event;
        if (event && !run.hung) ApplyEvent(row, *event);
        if (!event || !run.hung) display.Line(item->run, item->line, event);
      }
    }

    const std::uint64_t now = platform::Clock().NowMs();
    if (!stopAtMs && StopRequested()) {
      stopAtMs = now;
      for (Run& run : runs) {
        if (!run.ended) AskToStop(run, now);
      }
    }
    for (Run& run : runs) {
      if (run.ended || run.killed) continue;
      if (!run.askedToStopAtMs && now - run.lastHeardMs >= settings.silenceLimitMs) {
        // Asked first, so that it can close its port and write out its trace, whose last
        // bytes are what tells why it hung.
        run.hung = true;
        AskToStop(run, now);
      }
      if (run.askedToStopAtMs && now - *run.askedToStopAtMs >= settings.stopGraceMs) {
        run.killed = true;
        run.child->Kill();
      }
    }
    display.Tick();
  }

  for (Run& run : runs) {
    if (run.reader.joinable()) run.reader.join();
  }
  const bool interrupted = stopAtMs.has_value();
  display.End(interrupted);
  return StationExitStatus(rows, interrupted);
}

int ProgramStation(const Options& options) {
  CatchStopRequests();
  KeepChildEnds();
  StationSettings settings;
  settings.ports = options.ports;
  settings.file = options.file;
  settings.json = options.json;
  settings.log = options.log;
  StationOutput output;
  output.live = IsLiveTerminal(stdout);
  output.columns = TerminalColumns(stdout);
  return RunStation(settings, output, StartOwnProgram);
}

}  // namespace cli
