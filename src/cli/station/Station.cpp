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

// Sorts out a run whose process has ended. True when it ended without reporting its
// end (for a slot of the line: in the middle of a unit, or by a crash), which the station
// then reports for it.
bool EndRun(Run& run, PortRow& row, const ChildEnd& ending, std::uint64_t nowMs, std::uint32_t silenceLimitMs) {
  run.ended = true;
  row.seconds = static_cast<double>(nowMs - run.startMs) / 1000.0;
  if (row.watch) {
    // A slot ends by itself between its units when it is stopped or held.
    if (!run.hung && ending.exited && !row.slot.inUnit) return false;
    // What it shows from now on is how it ended, not its last unit.
    if (!row.slot.inUnit) {
      row.slot.unit = 0;
      row.slot.waiting = false;
      row.slot.unusable.clear();
    }
  } else if (row.finished && !run.hung) {
    // A run taken for hung ends as hung, whatever it said about its end when it was
    // asked to stop.
    return false;
  }
  if (run.hung) {
    const std::string limit = silenceLimitMs % 1000 == 0 ? std::to_string(silenceLimitMs / 1000) + " s"
                                                         : std::to_string(silenceLimitMs) + " ms";
    EndWithoutReport(row, Ending::kHung, kExitNoResult, limit + ".");
  } else if (run.killed) {
    EndWithoutReport(row, Ending::kStopped, kExitInterrupted, {});
  } else if (ending.exited && ending.status != kExitDone && !row.watch) {
    // A run that could not begin (a port that names nothing, say) ends before its events.
    EndWithoutReport(row, Ending::kExited, ending.status, {});
  } else {
    EndWithoutReport(row, Ending::kCrashed, kExitNoResult,
                     ending.exited ? "its process ended without a word on how the run ended." : ending.how);
  }
  CountUnreportedUnit(row);
  return true;
}

// The verification's own wait is added to the limit; a slot waiting for a device, or for
// one to be taken off, has none.
std::optional<std::uint64_t> SilenceLimitMs(const StationSettings& settings, const PortRow& row) {
  if (row.watch && !row.slot.inUnit) return std::nullopt;
  std::uint64_t limit = settings.silenceLimitMs;
  if (row.run.phase == Phase::kVerifying) limit += std::uint64_t{settings.verifyWaitS} * 1000;
  return limit;
}

}  // namespace

std::vector<std::string> ChildArguments(const StationSettings& settings, std::size_t index) {
  const std::string& port = settings.ports[index];
  std::vector<std::string> arguments = {"--port", port, "--file", settings.file, "--station-child"};
  if (!settings.log.empty()) {
    arguments.push_back("--log");
    arguments.push_back(LogFileForPort(settings.log, port));
  }
  if (settings.check) arguments.push_back("--check");
  if (settings.watch) {
    arguments.push_back("--watch");
  } else if (settings.verify) {
    arguments.push_back("--verify");
  }
  if (settings.verify) {
    arguments.push_back("--verify-wait");
    arguments.push_back(std::to_string(settings.verifyWaitS));
  }
  if (settings.force) arguments.push_back("--force");
  if (!settings.journal.empty()) {
    arguments.insert(arguments.end(), {"--journal", settings.journal, "--slot", std::to_string(index + 1)});
    if (!settings.imageSha256.empty()) arguments.insert(arguments.end(), {"--image-sha256", settings.imageSha256});
  }
  return arguments;
}

int RunStation(const StationSettings& settings, const StationOutput& output, const ChildStarter& start) {
  std::vector<PortRow> rows(settings.ports.size());
  std::vector<Run> runs(settings.ports.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    rows[i].port = settings.ports[i];
    rows[i].watch = settings.watch;
  }
  Inbox inbox;
  StationDisplay display(output, settings.json, rows);
  display.Begin(settings.watch ? settings.file : std::string(), settings.imageSha256);

  // --watch: the first unit that failed; any run: a record that could not be written.
  std::optional<int> firstFailure;
  bool journalFailed = false;
  const auto holdEveryRun = [&] {
    if (journalFailed) return;
    journalFailed = true;
    display.NoFurtherUnit();
    for (Run& run : runs) {
      if (!run.ended) run.child->Send(std::string(kHoldLine));
    }
  };
  // A run or unit that did not report its end gets its record from the station.
  const auto recordUnreported = [&](std::size_t index) {
    std::string error;
    if (!settings.recordUnreported || settings.recordUnreported(rows[index], static_cast<int>(index) + 1, error))
      return;
    display.JournalFailed(index, error);
    holdEveryRun();
  };

  for (std::size_t i = 0; i < runs.size(); ++i) {
    Run& run = runs[i];
    run.startMs = run.lastHeardMs = platform::Clock().NowMs();
    std::string error;
    run.child = start(ChildArguments(settings, i), error);
    if (!run.child) {
      run.ended = true;
      EndWithoutReport(rows[i], Ending::kNotStarted, kExitNotStarted, error);
      display.EndedWithoutReport(i);
      if (settings.watch && !firstFailure) firstFailure = kExitNotStarted;
      recordUnreported(i);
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
        const bool inUnit = row.slot.inUnit;
        if (EndRun(run, row, item->ending, now, settings.silenceLimitMs)) {
          display.EndedWithoutReport(item->run);
          // A slot stopped while it waited has lost no unit.
          const bool lost = !row.watch || inUnit || !run.killed;
          if (row.watch && lost && !firstFailure) firstFailure = row.run.exitStatus.value_or(kExitNoResult);
          if (!row.watch || inUnit) recordUnreported(item->run);
        }
      } else {
        const std::optional<Event>& event = item->event;
        if (event && !run.hung) {
          ApplyEvent(row, *event);
          const auto* finished = std::get_if<FinishedEvent>(&event->body);
          if (settings.watch && finished != nullptr && finished->exitStatus != kExitDone && !firstFailure)
            firstFailure = finished->exitStatus;
        }
        if (!event || !run.hung) display.Line(item->run, item->line, event);
        if (event && !run.hung && std::holds_alternative<JournalFailedEvent>(event->body)) holdEveryRun();
      }
    }

    const std::uint64_t now = platform::Clock().NowMs();
    if (!stopAtMs && StopRequested()) {
      stopAtMs = now;
      for (Run& run : runs) {
        if (!run.ended) AskToStop(run, now);
      }
    }
    for (std::size_t i = 0; i < runs.size(); ++i) {
      Run& run = runs[i];
      if (run.ended || run.killed) continue;
      const std::optional<std::uint64_t> limit = SilenceLimitMs(settings, rows[i]);
      if (!limit) run.lastHeardMs = now;
      if (!run.askedToStopAtMs && limit && now - run.lastHeardMs >= *limit) {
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
  if (journalFailed) return kExitJournal;
  if (settings.watch) return firstFailure.value_or(kExitDone);
  return StationExitStatus(rows, interrupted);
}

StationSettings StationSettingsOf(const Options& options) {
  StationSettings settings;
  settings.ports = options.ports;
  settings.file = options.file;
  settings.json = options.json;
  settings.log = options.log;
  settings.check = options.check;
  settings.verify = options.verify;
  settings.verifyWaitS = options.verifyWaitS;
  settings.watch = options.watch;
  settings.force = options.force;
  settings.journal = options.journal;
  return settings;
}

}  // namespace cli
