#include "cli/station/Station.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "cli/CliTexts.h"
#include "cli/Figures.h"
#include "cli/OneLine.h"
#include "cli/run/TraceLog.h"
#include "cli/station/StationRows.h"
#include "cli/system/StopRequest.h"
#include "platform/Clock.h"

namespace cli {
namespace {

// How often the station looks at the clock when no run says anything.
constexpr std::uint32_t kTickMs = 100;
// Live lines are drawn again at most this often while the transfers run.
constexpr std::uint64_t kRedrawMs = 250;
constexpr std::size_t kReadChunk = 4096;

// What the reading threads hand to the station.
struct Item {
  std::size_t run = 0;
  bool end = false;  // the run's process has ended; its output is all read
  std::string line;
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

struct Run {
  PortRow row;
  std::unique_ptr<IChildProcess> child;
  std::thread reader;
  std::uint64_t startMs = 0;
  std::uint64_t lastHeardMs = 0;
  bool ended = false;
  bool stopped = false;  // killed after the stop request's grace
  bool hung = false;
  TenthLines tenths;  // plain lines
};

// Reads a run's output line by line until its end, then waits for its process.
void ReadRun(IChildProcess& child, std::size_t run, Inbox& inbox) {
  std::string pending;
  char buffer[kReadChunk];
  for (;;) {
    const std::size_t got = child.Read(buffer, sizeof buffer);
    if (got == 0) break;
    pending.append(buffer, got);
    for (std::size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      inbox.Push({run, false, std::move(line), {}});
    }
  }
  if (!pending.empty()) inbox.Push({run, false, std::move(pending), {}});
  inbox.Push({run, true, {}, child.Wait()});
}

std::vector<PortRow> RowsOf(const std::vector<Run>& runs) {
  std::vector<PortRow> rows;
  rows.reserve(runs.size());
  for (const Run& run : runs) rows.push_back(run.row);
  return rows;
}

// What the station shows, in one of three ways.
class Display {
 public:
  Display(const StationOutput& output, bool json, std::vector<Run>& runs) : output_(output), json_(json), runs_(runs) {
    for (const Run& run : runs_) portWidth_ = std::max(portWidth_, DisplayWidth(run.row.port));
  }

  void Begin() {
    if (Live()) Draw();
  }

  // One line of a run: an event it has taken in, or something else it printed.
  void Line(Run& run, const std::string& line, const std::optional<Event>& event) {
    if (!event) {
      Show(output_.err, run.row.port + ": " + line);
      return;
    }
    if (json_) {
      Put(output_.out, line + "\n");
      return;
    }
    if (const auto* message = std::get_if<MessageEvent>(&event->body)) {
      const bool error = message->kind == NoticeKind::kError;
      const std::string text = run.row.port + ": " + message->caption + ": " + OneLine(message->text);
      // The live lines tell the rest.
      if (error || !Live()) Show(error ? output_.err : output_.out, text);
    } else if (Live()) {
      dirty_ = true;
      const bool step = std::holds_alternative<StatusEvent>(event->body) ||
                        std::holds_alternative<FinishedEvent>(event->body) ||
                        std::holds_alternative<IdentifiedEvent>(event->body);
      if (step) Redraw(true);
    } else if (const auto* status = std::get_if<StatusEvent>(&event->body)) {
      Show(output_.out, run.row.port + ": " + status->text);
    } else if (std::holds_alternative<ProgressEvent>(event->body)) {
      PlainProgress(run);
    }
  }

  // A run ended without reporting its end.
  void EndedWithoutReport(const Run& run) {
    if (json_) {
      Put(output_.out, EventLine(FinishedEventFor(run.row)) + "\n");
    } else if (!run.row.failure.empty()) {
      Show(output_.err, run.row.port + ": " + run.row.failure);
    }
    dirty_ = true;
  }

  void Tick() {
    if (Live() && dirty_) Redraw(false);
  }

  void End(bool interrupted) {
    if (Live()) Redraw(true);
    if (json_) return;
    if (interrupted) {
      // Each device's state, as one port's run says it after Ctrl-C.
      for (const Run& run : runs_) {
        std::string text = run.row.port + ": ";
        if (run.row.run.exitStatus == kExitInterrupted) text += std::string(cli::Say(CliText::kInterrupted)) + " ";
        Show(output_.err, text + std::string(cli::Say(TextOf(run.row.state))));
      }
    }
    Put(output_.out, "\n" + SummaryTable(RowsOf(runs_)));
  }

 private:
  bool Live() const { return output_.live && !json_; }

  static void Put(std::FILE* to, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), to);
    std::fflush(to);
  }

  // A line of its own; on a terminal above the live lines.
  void Show(std::FILE* to, const std::string& text) {
    if (!Live()) {
      Put(to, text + "\n");
      return;
    }
    Erase();
    Put(to, text + "\n");
    Draw();
  }

  void PlainProgress(Run& run) {
    if (run.tenths.Due(run.row.run))
      Show(output_.out, run.row.port + ": " + ProgressText(run.row.run, ProgressForm::kLine));
  }

  void Redraw(bool now) {
    const std::uint64_t time = platform::Clock().NowMs();
    if (!now && time - lastDrawMs_ < kRedrawMs) return;
    Erase();
    Draw();
    lastDrawMs_ = time;
  }

  // Back to the first live line, and everything from there cleared.
  void Erase() {
    if (!drawn_) return;
    Put(output_.out, "\r\x1b[" + std::to_string(runs_.size()) + "A\x1b[J");
    drawn_ = false;
  }

  void Draw() {
    std::string block;
    for (const Run& run : runs_) block += LiveLine(run.row, portWidth_, output_.columns) + "\x1b[K\n";
    Put(output_.out, block);
    drawn_ = true;
    dirty_ = false;
  }

  const StationOutput& output_;
  bool json_;
  std::vector<Run>& runs_;
  std::size_t portWidth_ = 0;
  bool drawn_ = false;
  bool dirty_ = false;
  std::uint64_t lastDrawMs_ = 0;
};

// Sorts out a run whose process has ended.
void EndRun(Run& run, const ChildEnd& ending, std::uint64_t nowMs, std::uint32_t silenceLimitMs) {
  run.ended = true;
  run.row.seconds = static_cast<double>(nowMs - run.startMs) / 1000.0;
  if (run.row.finished) return;
  if (run.stopped) {
    EndWithoutReport(run.row, Ending::kStopped, kExitInterrupted, {});
  } else if (run.hung) {
    const std::string limit = silenceLimitMs % 1000 == 0 ? std::to_string(silenceLimitMs / 1000) + " s"
                                                         : std::to_string(silenceLimitMs) + " ms";
    EndWithoutReport(run.row, Ending::kHung, kExitNoResult, limit + ".");
  } else if (ending.exited && ending.status != kExitDone) {
    // A run that could not begin (a port that names nothing, say) ends before its events.
    EndWithoutReport(run.row, Ending::kExited, ending.status, {});
  } else {
    EndWithoutReport(run.row, Ending::kCrashed, kExitNoResult,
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
  std::vector<Run> runs(settings.ports.size());
  Inbox inbox;
  Display display(output, settings.json, runs);
  for (std::size_t i = 0; i < runs.size(); ++i) runs[i].row.port = settings.ports[i];
  display.Begin();

  for (std::size_t i = 0; i < runs.size(); ++i) {
    Run& run = runs[i];
    run.startMs = run.lastHeardMs = platform::Clock().NowMs();
    std::string error;
    run.child = start(ChildArguments(settings, run.row.port), error);
    if (!run.child) {
      run.ended = true;
      EndWithoutReport(run.row, Ending::kNotStarted, kExitNotStarted, error);
      display.EndedWithoutReport(run);
      continue;
    }
    run.reader = std::thread(ReadRun, std::ref(*run.child), i, std::ref(inbox));
  }

  std::optional<std::uint64_t> stopAtMs;
  const auto running = [&] { return std::any_of(runs.begin(), runs.end(), [](const Run& r) { return !r.ended; }); };
  while (running()) {
    if (std::optional<Item> item = inbox.Pop(kTickMs)) {
      Run& run = runs[item->run];
      const std::uint64_t now = platform::Clock().NowMs();
      run.lastHeardMs = now;
      if (item->end) {
        EndRun(run, item->ending, now, settings.silenceLimitMs);
        if (!run.row.finished) display.EndedWithoutReport(run);
      } else {
        const std::optional<Event> event = ReadEventLine(item->line);
        if (event) ApplyEvent(run.row, *event);
        display.Line(run, item->line, event);
      }
    }

    const std::uint64_t now = platform::Clock().NowMs();
    if (!stopAtMs && StopRequested()) {
      stopAtMs = now;
      for (Run& run : runs) {
        if (!run.ended) run.child->CloseInput();
      }
    }
    for (Run& run : runs) {
      if (run.ended || run.stopped || run.hung) continue;
      if (stopAtMs && now - *stopAtMs >= settings.stopGraceMs) {
        run.stopped = true;
        run.child->Kill();
      } else if (now - run.lastHeardMs >= settings.silenceLimitMs) {
        run.hung = true;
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
  return StationExitStatus(RowsOf(runs), interrupted);
}

}  // namespace cli
