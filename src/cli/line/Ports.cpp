#include "cli/line/Ports.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "cli/line/SlotRunner.h"
#include "cli/run/EventView.h"
#include "cli/run/LineLog.h"
#include "cli/run/PortChoice.h"
#include "cli/run/TerminalView.h"
#include "cli/run/UnitJournal.h"
#include "cli/station/Station.h"
#include "cli/system/ChildProcess.h"
#include "cli/system/Signals.h"
#include "cli/system/StopRequest.h"
#include "cli/system/Terminal.h"
#include "firmware/FileSelect.h"

namespace cli {
namespace {

constexpr std::uint32_t kStopPollMs = 100;
// After its stop a slot records the unit it stopped and says how it ended; the station
// kills it after kStopGraceMs.
constexpr std::chrono::milliseconds kSlotEndAfterStop{1500};

std::uint64_t ImageSize(const std::string& file) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(FirmwareFilePath(file), error);
  return error ? 0 : size;
}

// What is wrong before anything begins, said as a single run says it: the usage error or
// the reason on the error stream, or with --json a "message" and a "finished" event.
int Refuse(const Options& options, const std::string& text, ExitCode status) {
  EventLines lines(stdout);
  for (const std::string& port : options.ports) {
    std::unique_ptr<ICliView> view;
    if (options.json) {
      view = std::make_unique<EventView>(lines, port, options.file);
    } else {
      view = std::make_unique<TerminalView>(stdout, stderr, false);
    }
    RunTracker run(*view, options.file, 0);
    run.Started();
    run.Refused(text, status);
    if (!options.json) break;
  }
  return status;
}

// The checks every slot and every run would make, made once for all before anything is
// sent: an image whose name carries no version cannot be verified, and no unit is
// programmed without its record (the journal, opened here for the whole command).
std::optional<int> RefusalBeforeStart(const Options& options, std::optional<UnitJournal>& journal) {
  if (options.verify && !FirmwareVersionOfImage(options.file))
    return Refuse(options, std::string(Say(CliText::kNoImageVersion)), kExitFileRefused);
  if (std::string refusal; !OpenJournalOf(options, journal, refusal)) return Refuse(options, refusal, kExitJournal);
  return std::nullopt;
}

// The slot of one port with --watch, run in this process as a station's run: what it
// tells goes into event lines that the station reads back, its input's end is its stop.
class SlotInProcess final : public IChildProcess, private IEventSink {
 public:
  SlotInProcess(const SlotPlan& plan, LineLog& log) : log_(log), runner_(plan, *this) {
    thread_ = std::thread([this] {
      const int status = runner_.Run();
      std::lock_guard lock(mutex_);
      status_ = status;
      ended_ = true;
      changed_.notify_all();
    });
  }
  ~SlotInProcess() override {
    // A slot that did not stop is left to the process's end.
    if (Ended()) {
      thread_.join();
    } else {
      thread_.detach();
    }
  }
  SlotInProcess(const SlotInProcess&) = delete;
  SlotInProcess& operator=(const SlotInProcess&) = delete;

  std::size_t Read(char* buffer, std::size_t size) override {
    std::unique_lock lock(mutex_);
    while (pending_.empty() && !ended_ && !killed_) {
      changed_.wait_for(lock, std::chrono::milliseconds(kStopPollMs));
      lock.unlock();
      log_.FlushIfDue();
      lock.lock();
    }
    const std::size_t got = std::min(size, pending_.size());
    pending_.copy(buffer, got);
    pending_.erase(0, got);
    return got;
  }

  void Send(const std::string& line) override {
    if (line == kHoldLine) runner_.Hold();
  }

  void CloseInput() override {
    std::call_once(stopOnce_, [this] { runner_.Stop(); });
  }

  void Kill() override {
    std::lock_guard lock(mutex_);
    killed_ = true;
    changed_.notify_all();
  }

  ChildEnd Wait() override {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return ended_ || killed_; });
    if (!ended_) return {false, 0, "its slot did not stop"};
    return {true, status_, {}};
  }

  bool Ended() {
    std::lock_guard lock(mutex_);
    return ended_;
  }

 private:
  void Emit(const Event& event) override {
    const std::string line = EventLine(event) + "\n";
    std::lock_guard lock(mutex_);
    pending_ += line;
    changed_.notify_all();
  }

  LineLog& log_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string pending_;
  bool ended_ = false;
  bool killed_ = false;
  int status_ = 0;
  std::once_flag stopOnce_;
  SlotRunner runner_;
  std::thread thread_;
};

// A run that ended without reporting its end, in the journal: as far as the station
// heard of it.
bool RecordUnreported(UnitJournal& journal, const PortRow& row, int slot, std::string& error) {
  RunProgress run = row.run;
  run.elapsed = row.seconds;
  return journal.Record(row.port, slot, std::max(row.slot.unit, 1), run, error);
}

// One port with --watch: its slot in this process, shown as a station shows its slots.
int WatchOnePort(const Options& options, const StationSettings& settings, const StationOutput& output,
                 UnitJournal* journal) {
  SlotPlan plan;
  plan.port = options.ports.front();
  const PortChoice choice = ChoosePort(plan.port);
  if (choice.chosen.empty()) return Refuse(options, choice.refusal, choice.status);
  plan.chosen = choice.chosen;
  plan.file = options.file;
  plan.imageSize = ImageSize(options.file);
  plan.imageVersion = FirmwareVersionOfImage(options.file).value_or(0.0);
  plan.verifyWaitS = options.verifyWaitS;
  plan.force = options.force;
  plan.journal = journal;
  LineLog log;
  if (std::string error; !options.log.empty() && !log.Open(options.log, plan.port, options.file, error))
    return Refuse(options, std::string(Say(CliText::kLogUnwritable)) + " " + error, kExitUsage);

  SlotInProcess* slot = nullptr;
  const int status = RunStation(settings, output, [&](const std::vector<std::string>& /*arguments*/, std::string&) {
    auto started = std::make_unique<SlotInProcess>(plan, log);
    slot = started.get();
    return started;
  });
  if (slot == nullptr || !slot->Ended()) {
    std::fflush(nullptr);
    std::_Exit(status);
  }
  if (const std::string problem = log.Close(); !problem.empty())
    std::fprintf(stderr, "%s %s\n", std::string(Say(CliText::kLogIncomplete)).c_str(), problem.c_str());
  return status;
}

}  // namespace

int ProgramPorts(const Options& options) {
  CatchStopRequests();
  KeepChildEnds();
  StationSettings settings = StationSettingsOf(options);
  std::optional<UnitJournal> journal;
  if (const std::optional<int> refused = RefusalBeforeStart(options, journal)) return *refused;
  if (journal) {
    settings.imageSha256 = journal->ImageSha256();
    settings.recordUnreported = [&journal](const PortRow& row, int slot, std::string& error) {
      return RecordUnreported(*journal, row, slot, error);
    };
  } else if (options.watch) {
    settings.imageSha256 = ImageSha256(options.file);
  }
  StationOutput output;
  output.live = IsLiveTerminal(stdout);
  output.columns = TerminalColumns(stdout);
  if (options.ports.size() == 1) return WatchOnePort(options, settings, output, journal ? &*journal : nullptr);
  return RunStation(settings, output, StartOwnProgram);
}

int RunSlotAsStationChild(const Options& options) {
  CatchStopRequests();
  EventLines lines(stdout);
  SlotPlan plan;
  plan.port = options.ports.front();
  plan.file = options.file;
  plan.imageSize = ImageSize(options.file);
  plan.verifyWaitS = options.verifyWaitS;
  plan.force = options.force;
  plan.slot = options.slot;
  const auto refuse = [&](const std::string& text, ExitCode status) {
    EventView view(lines, plan.port, plan.file);
    RunTracker run(view, plan.file, plan.imageSize);
    run.Started();
    run.Refused(text, status);
    return static_cast<int>(status);
  };
  const PortChoice choice = ChoosePort(plan.port);
  if (choice.chosen.empty()) return refuse(choice.refusal, choice.status);
  plan.chosen = choice.chosen;
  const std::optional<double> version = FirmwareVersionOfImage(options.file);
  if (!version) return refuse(std::string(Say(CliText::kNoImageVersion)), kExitFileRefused);
  plan.imageVersion = *version;
  std::optional<UnitJournal> journal;
  if (std::string refusal; !OpenJournalOf(options, journal, refusal)) return refuse(refusal, kExitJournal);
  if (journal) plan.journal = &*journal;
  LineLog log;
  if (std::string error; !options.log.empty() && !log.Open(options.log, plan.port, options.file, error))
    return refuse(std::string(Say(CliText::kLogUnwritable)) + " " + error, kExitUsage);

  StopWhenInputEnds();
  SlotRunner runner(plan, lines);
  // The slot's end, waited for in real time: after the stop every pause of the clock
  // ends at once.
  std::mutex mutex;
  std::condition_variable changed;
  bool ended = false;
  int status = kExitDone;
  std::thread slot([&] {
    const int slotStatus = runner.Run();
    std::lock_guard lock(mutex);
    status = slotStatus;
    ended = true;
    changed.notify_all();
  });
  const auto slotEnded = [&] {
    std::lock_guard lock(mutex);
    return ended;
  };
  while (!slotEnded()) {
    if (HoldRequested()) runner.Hold();
    if (!WaitForStopRequest(kStopPollMs)) {
      log.FlushIfDue();
      continue;
    }
    runner.Stop();
    std::unique_lock lock(mutex);
    changed.wait_for(lock, kSlotEndAfterStop, [&] { return ended; });
    const int code = ended ? status : kExitInterrupted;
    lock.unlock();
    log.Flush();
    std::fflush(nullptr);
    std::_Exit(code);
  }
  slot.join();
  log.Close();
  return status;
}

}  // namespace cli
