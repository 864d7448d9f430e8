#include "Ladder.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "NoiseRelay.h"
#include "Process.h"
#include "SimulatorProcess.h"
#include "TempDir.h"
#include "Terminal.h"
#include "UploadAdapter.h"
#include "run/LineTrace.h"

namespace ladder {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

constexpr const char* kFileName = "x_Quendralovix_FIRMWARE_V1P05.bin";
constexpr std::size_t kImageBase = std::size_t{16} * 1024;
// How often the guard looks at a running upload.
constexpr auto kGuardTick = std::chrono::milliseconds(100);
// The receiver asks with 'C' this often until block 0 comes (the device does it every
// second; the upload takes any byte as the sign that the receiver is ready).
constexpr const char* kCrcRequestIntervalMs = "100";
// The device's receiver drops the rest of a broken block and takes an EOT only when the
// line is quiet after it, as receivers made for noisy lines do; without that, a single
// inserted byte lets the rest of a block end the file early, and no sender could help it.
constexpr const char* kNoiseGuardMs = "100";
// The data transfer alone starts once the bootloader's receiver asks, on a clean line.
constexpr auto kReceiverStartTimeout = std::chrono::seconds(5);
// What an account shows of the simulator's trace and of each direction's faults.
constexpr std::size_t kTraceLines = 40;
constexpr std::size_t kFaultLines = 30;

Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string LastLines(const fs::path& path, std::size_t count) {
  std::ifstream in(path);
  std::deque<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    lines.push_back(std::move(line));
    if (lines.size() > count) lines.pop_front();
  }
  std::string text;
  for (const std::string& line : lines) text += "    " + line + "\n";
  return text;
}

std::string FaultList(const noise::FaultSchedule& schedule) {
  std::ostringstream out;
  out << schedule.Faults().size() << " faults in " << schedule.BytesPassed() << " bytes\n";
  std::size_t shown = 0;
  for (const noise::FaultRecord& fault : schedule.Faults()) {
    if (++shown > kFaultLines) {
      out << "    ...\n";
      break;
    }
    char original[8];
    std::snprintf(original, sizeof original, "%02X", fault.original);
    out << "    byte " << fault.byteIndex << " (" << original << "): " << noise::FaultName(fault.kind) << " "
        << fault.detail << "\n";
  }
  return out.str();
}

std::string Difference(const Bytes& sent, const Bytes& received) {
  if (received == sent) return "the device holds the file's bytes";
  const auto mismatch = std::mismatch(sent.begin(), sent.end(), received.begin(), received.end());
  return "the device holds " + std::to_string(received.size()) + " bytes of " + std::to_string(sent.size()) +
         ", the first difference at byte " + std::to_string(mismatch.first - sent.begin());
}

const char* OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::kIntactSuccess: return "intact success";
    case Outcome::kReportedFailure: return "reported failure";
    case Outcome::kWrongSuccess: return "WRONG SUCCESS";
  }
  return "?";
}

std::string RateName(std::uint32_t bytesPerFault) {
  if (bytesPerFault == 0) return "none";
  if (bytesPerFault % 1024 == 0) return "1 / " + std::to_string(bytesPerFault / 1024) + " KiB";
  return "1 / " + std::to_string(bytesPerFault) + " B";
}

std::string RateName(const RunResult& result) {
  std::string name = RateName(result.bytesPerFault);
  if (result.replyBytesPerFault) name += " (replies " + RateName(*result.replyBytesPerFault) + ")";
  return name;
}

double Seconds(Clock::duration duration) {
  return std::chrono::duration<double>(duration).count();
}

// The program's line trace in a file, timed like the simulator's trace, from its start.
// A byte's place in its direction's traffic (@n) is the one the relay's fault list
// gives: the program's bytes as it wrote them, the device's as they arrived.
class FileTrace final : public ILineTrace {
 public:
  FileTrace(const fs::path& path, Clock::time_point origin) : out_(path), origin_(origin) {}

  void Sent(std::span<const std::uint8_t> bytes) override {
    const std::lock_guard lock(mutex_);
    Line("TX @" + std::to_string(sent_) + " " + Hex(bytes) +
         (bytes.size() > 1 ? " (" + std::to_string(bytes.size()) + " bytes)" : ""));
    sent_ += bytes.size();
  }
  void Received(std::span<const std::uint8_t> bytes) override {
    const std::lock_guard lock(mutex_);
    Line("RX @" + std::to_string(received_) + " " + Hex(bytes));
    received_ += bytes.size();
  }
  void Note(std::string_view event) override {
    const std::lock_guard lock(mutex_);
    Line("-- " + std::string(event));
  }

 private:
  static std::string Hex(std::span<const std::uint8_t> bytes) {
    constexpr std::size_t kShown = 8;
    std::string text;
    for (std::size_t i = 0; i < bytes.size() && i < kShown; ++i) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%02X ", bytes[i]);
      text += hex;
    }
    if (bytes.size() > kShown) text += "...";
    if (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
  }
  void Line(const std::string& text) {
    char at[32];
    std::snprintf(at, sizeof at, "[%10.6f] ", Seconds(Clock::now() - origin_));
    out_ << at << text << "\n" << std::flush;
  }

  std::mutex mutex_;
  std::ofstream out_;
  Clock::time_point origin_;
  std::uint64_t sent_ = 0;
  std::uint64_t received_ = 0;
};

void WriteFaults(std::ostream& out, const char* direction, const noise::FaultSchedule& schedule,
                 const std::vector<Clock::time_point>& times, Clock::time_point origin) {
  out << direction << ": " << schedule.Faults().size() << " faults in " << schedule.BytesPassed() << " bytes\n";
  for (std::size_t i = 0; i < schedule.Faults().size(); ++i) {
    const noise::FaultRecord& fault = schedule.Faults()[i];
    char line[160];
    std::snprintf(line, sizeof line, "  [%10.6f] byte %llu (%02X): %s %s\n",
                  i < times.size() ? Seconds(times[i] - origin) : -1.0,
                  static_cast<unsigned long long>(fault.byteIndex), fault.original, noise::FaultName(fault.kind),
                  fault.detail.c_str());
    out << line;
  }
}

std::string SzPath(const LadderPlan& plan) {
  std::string path = plan.sz.empty() ? peers::FindOnPath({"sz", "lsz"}) : plan.sz;
  if (path.empty()) throw std::runtime_error("lrzsz's sz is not on PATH (install lrzsz, or give --sz PATH)");
  return path;
}

// sz --ymodem on the relay's terminal, from dir where the image lies; true when it ended
// by itself with status 0. Killed once overBound() says so, which sets overran.
template <typename OverBound>
bool RunSz(const std::string& szPath, const std::string& terminal, const fs::path& dir, const OverBound& overBound,
           bool& overran) {
  const int fd = peers::OpenRawTerminal(terminal);
  if (fd < 0) throw std::runtime_error("cannot open the relay's terminal " + terminal);
  peers::Child::Streams streams;
  streams.in = fd;
  streams.out = fd;
  streams.errFile = (dir / "sz.log").string();
  streams.workDir = dir.string();
  peers::Child sz(szPath, {"--ymodem", "-k", kFileName}, streams);
  close(fd);
  if (!sz.Started()) throw std::runtime_error("cannot start " + szPath);
  std::optional<peers::ChildEnd> end;
  while (!(end = sz.Wait(Clock::now() + kGuardTick))) {
    if (overBound()) {
      overran = true;
      sz.Stop();
      return false;
    }
  }
  return end->status == 0;
}

// Read from the simulator's trace: see RunResult::triesLostToTheLine.
bool TriesLostToTheLine(const fs::path& trace) {
  std::ifstream in(trace);
  bool acknowledged = false;
  bool fileEnded = false;
  std::vector<std::string> since;  // the receiver's lines since its last acknowledgement
  for (std::string line; std::getline(in, line);) {
    if (line.find("receiver: ") == std::string::npos) continue;
    if (line.find("-> \"<ACK>") != std::string::npos) {
      acknowledged = true;
      fileEnded = line.find("EOT after") != std::string::npos || line.find("end of batch") != std::string::npos;
      since.clear();
      continue;
    }
    since.push_back(line);
  }
  if (!acknowledged || fileEnded) return false;
  bool nakSeen = false;
  for (const std::string& line : since) {
    for (const char* sign : {"where block", "<CAN>", "aborted", "cancel"}) {
      if (line.find(sign) != std::string::npos) return false;
    }
    nakSeen = nakSeen || line.find("-> \"<NAK>\"") != std::string::npos;
  }
  return nakSeen;
}

}  // namespace

Bytes SeedImage(std::uint64_t seed) {
  // A tail of 0 to 1023 bytes after the 1024-byte blocks: up to eight 128-byte blocks,
  // the last one filled up.
  Bytes image(kImageBase + (seed * 389) % 1024);
  std::uint64_t x = seed * 0x2545F4914F6CDD1DULL + 1;
  for (std::uint8_t& byte : image) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    byte = static_cast<std::uint8_t>(x >> 24);
  }
  return image;
}

RunResult RunOnce(Sender sender, std::uint32_t bytesPerFault, std::uint64_t seed, const LadderPlan& plan) {
  RunResult result;
  result.sender = sender;
  result.bytesPerFault = bytesPerFault;
  result.seed = seed;
  result.replyBytesPerFault = plan.replyBytesPerFault;

  const fakes::ScopedTempDir dir("korvane-noise");
  const Bytes image = SeedImage(seed);
  result.imageSize = image.size();
  const fs::path imagePath = dir.Path() / kFileName;
  std::ofstream(imagePath, std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  const fs::path receivedPath = dir.Path() / "received.bin";
  const fs::path tracePath = dir.Path() / "devsim.log";
  fs::path keep;
  if (!plan.keepLogs.empty()) {
    keep = fs::path(plan.keepLogs) /
           (std::to_string(bytesPerFault) + "-seed-" + std::to_string(seed) + "-" + SenderName(sender));
    fs::create_directories(keep);
  }

  // The simulator times its trace from its start; the program's trace and the faults
  // are timed from here, a moment before.
  const Clock::time_point origin = Clock::now();
  fakes::SimulatorProcess device({"--state", "bootloader", "--c-interval", kCrcRequestIntervalMs, "--noise-guard",
                                  kNoiseGuardMs, "--save", receivedPath.string(), "--log"},
                                 tracePath.string());
  const std::string devicePath = device.NextPath();
  if (devicePath.empty()) throw std::runtime_error("the simulator printed no terminal");

  const std::string szPath = sender == Sender::kSz ? SzPath(plan) : std::string();
  if (sender != Sender::kUpload) {
    // The data transfer alone starts where the upload's would: the bootloader's receiver
    // has been chosen and asks for the image. That is done on the device's own terminal,
    // before the relay opens it, so that all of the seed's faults fall on the transfer,
    // at the same bytes for both senders; what the device says while nobody holds its
    // terminal is lost, as on an unplugged line.
    const int fd = peers::OpenRawTerminal(devicePath);
    if (fd < 0) throw std::runtime_error("cannot open the simulator's terminal " + devicePath);
    const bool asked = peers::StartReceiver(fd, kReceiverStartTimeout);
    close(fd);
    if (!asked) throw std::runtime_error("the simulator's receiver did not ask for the image");
  }

  noise::NoiseSettings settings;
  settings.seed = seed;
  settings.bytesPerFault = bytesPerFault;
  settings.replyBytesPerFault = plan.replyBytesPerFault;
  std::string error;
  const std::unique_ptr<noise::NoiseRelay> relay = noise::NoiseRelay::Start(devicePath, settings, error);
  if (!relay) throw std::runtime_error("the relay did not start: " + error);

  const Clock::time_point start = Clock::now();
  bool overran = false;
  // A run past its bound loses its port, or its process, which ends it at once.
  const auto overBound = [&] {
    const Clock::time_point now = Clock::now();
    return now - relay->LastByteToProgram() > plan.silenceBound || now - start > plan.runBound;
  };
  bool success = false;
  if (sender == Sender::kSz) {
    success = RunSz(szPath, relay->ProgramPath(), dir.Path(), overBound, overran);
  } else {
    std::optional<FileTrace> trace;
    if (!keep.empty()) trace.emplace(keep / "program.log", origin);
    ILineTrace* const traceOrNull = trace ? &*trace : nullptr;
    auto run = std::async(std::launch::async, [&] {
      return sender == Sender::kUpload ? RunUpload(relay->ProgramPath(), imagePath.string(), kFileName, traceOrNull)
                                       : RunDataTransfer(relay->ProgramPath(), image, kFileName, traceOrNull);
    });
    while (run.wait_for(kGuardTick) != std::future_status::ready) {
      if (overBound()) {
        overran = true;
        AbandonUpload();
      }
    }
    success = run.get();
  }
  const Clock::time_point end = Clock::now();
  result.overran = overran;
  result.seconds = Seconds(end - start);
  result.silentSeconds = std::max(0.0, Seconds(end - relay->LastByteToProgram()));

  relay->Stop();
  // A simulator that has gone by itself is silent too; the account says so.
  const std::optional<int> deviceEnded = device.ExitStatus(std::chrono::milliseconds(0));
  device.Stop();
  const auto& toDevice = relay->Schedule(noise::Direction::kToDevice);
  const auto& toProgram = relay->Schedule(noise::Direction::kToProgram);
  result.faultsToDevice = toDevice.Faults().size();
  result.faultsToProgram = toProgram.Faults().size();

  if (!keep.empty()) {
    std::ofstream faults(keep / "faults.txt");
    WriteFaults(faults, "to the device", toDevice, relay->FaultTimes(noise::Direction::kToDevice), origin);
    WriteFaults(faults, "to the program", toProgram, relay->FaultTimes(noise::Direction::kToProgram), origin);
    for (const char* log : {"devsim.log", "sz.log"}) {
      std::error_code ignored;
      fs::copy_file(dir.Path() / log, keep / log, fs::copy_options::overwrite_existing, ignored);
    }
  }

  const Bytes received = ReadFile(receivedPath);
  if (!success) {
    result.outcome = Outcome::kReportedFailure;
    result.triesLostToTheLine = sender != Sender::kSz && TriesLostToTheLine(tracePath);
  } else {
    result.outcome = received == image ? Outcome::kIntactSuccess : Outcome::kWrongSuccess;
  }
  if (result.outcome == Outcome::kWrongSuccess || result.overran) {
    const std::string deviceState =
        !deviceEnded       ? std::string()
        : *deviceEnded < 0 ? "  the simulator had been killed by a signal\n"
                           : "  the simulator had ended by itself, status " + std::to_string(*deviceEnded) + "\n";
    result.account = deviceState + "  " + Difference(image, received) + "\n  to the device: " + FaultList(toDevice) +
                     "  to the program: " + FaultList(toProgram) + "  the simulator's last words:\n" +
                     LastLines(tracePath, kTraceLines);
  }
  return result;
}

void PrintTo(Outcome outcome, std::ostream* out) {
  *out << OutcomeName(outcome);
}

namespace {

struct PlannedRun {
  Sender sender;
  std::uint32_t bytesPerFault;
  std::uint64_t seed;
};

std::vector<PlannedRun> PlannedRuns(const LadderPlan& plan) {
  std::vector<PlannedRun> runs;
  const std::size_t szSeeds = plan.szSeeds.value_or(plan.seeds);
  for (const std::uint32_t rate : plan.bytesPerFault) {
    for (std::uint64_t seed = plan.firstSeed; seed < plan.firstSeed + plan.seeds; ++seed) {
      for (const Sender sender : {Sender::kUpload, Sender::kOurs, Sender::kSz}) {
        if (sender == Sender::kSz && seed >= plan.firstSeed + szSeeds) continue;
        runs.push_back(PlannedRun{sender, rate, seed});
      }
    }
  }
  return runs;
}

std::string Name(const PlannedRun& run) {
  return RateName(run.bytesPerFault) + ", seed " + std::to_string(run.seed) + ", " + SenderName(run.sender);
}

// SCHED_FIFO at its lowest priority for the calling thread while this lives, where the
// process may have it (root or CAP_SYS_NICE). The threads and processes started
// meanwhile inherit it: the program's side, the relay, the simulator and sz then run as
// soon as they wake, and compilers beside the ladder cannot stretch the line's timing.
class RealtimeScheduling {
 public:
  RealtimeScheduling() : policy_(sched_getscheduler(0)) {
    sched_getparam(0, &param_);
    sched_param realtime{};
    realtime.sched_priority = sched_get_priority_min(SCHED_FIFO);
    active_ = policy_ >= 0 && sched_setscheduler(0, SCHED_FIFO, &realtime) == 0;
  }
  ~RealtimeScheduling() {
    if (active_) sched_setscheduler(0, policy_, &param_);
  }
  RealtimeScheduling(const RealtimeScheduling&) = delete;
  RealtimeScheduling& operator=(const RealtimeScheduling&) = delete;

  bool Active() const { return active_; }

 private:
  int policy_;
  sched_param param_{};
  bool active_ = false;
};

// A run's result as its process hands it over: 'R', the numbers on one line, then the
// account; or 'E' and what went wrong.
std::string EncodeResult(const RunResult& result) {
  std::ostringstream out;
  out.precision(17);
  out << 'R' << static_cast<int>(result.outcome) << ' ' << result.overran << ' ' << result.seconds << ' '
      << result.silentSeconds << ' ' << result.imageSize << ' ' << result.faultsToDevice << ' '
      << result.faultsToProgram << ' ' << result.triesLostToTheLine << '\n'
      << result.account;
  return out.str();
}

RunResult DecodeResult(const PlannedRun& run, const std::string& text, const LadderPlan& plan) {
  if (text.empty()) throw std::runtime_error(Name(run) + ": the run's process handed over no result");
  if (text[0] == 'E') throw std::runtime_error(Name(run) + ": " + text.substr(1));
  RunResult result;
  result.sender = run.sender;
  result.bytesPerFault = run.bytesPerFault;
  result.seed = run.seed;
  result.replyBytesPerFault = plan.replyBytesPerFault;
  std::istringstream in(text.substr(1));
  int outcome = -1;
  in >> outcome >> result.overran >> result.seconds >> result.silentSeconds >> result.imageSize >>
      result.faultsToDevice >> result.faultsToProgram >> result.triesLostToTheLine;
  if (!in || in.get() != '\n' || outcome < 0 || outcome > static_cast<int>(Outcome::kWrongSuccess)) {
    throw std::runtime_error(Name(run) + ": the run's process handed over an unreadable result: " + text);
  }
  result.outcome = static_cast<Outcome>(outcome);
  result.account.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return result;
}

void WriteAll(int fd, const std::string& text) {
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t put = write(fd, text.data() + written, text.size() - written);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    written += static_cast<std::size_t>(put);
  }
}

// One run in a child process, whose result comes back through a pipe.
struct RunProcess {
  std::size_t index;  // in the planned runs
  pid_t pid;
  int output;
  std::string received;
};

// The ladder's process has no threads of its own besides this one, so the child is an
// ordinary process that may start threads and programs; it leaves with _exit, without
// the test framework's ending.
RunProcess StartRunProcess(const std::vector<PlannedRun>& runs, std::size_t index, const LadderPlan& plan) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe for a run's process");
  // Nothing buffered may be written twice.
  std::cout.flush();
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    throw std::runtime_error("cannot start a process for " + Name(runs[index]));
  }
  if (pid == 0) {
    close(fds[0]);
    const PlannedRun& run = runs[index];
    std::string message;
    try {
      message = EncodeResult(RunOnce(run.sender, run.bytesPerFault, run.seed, plan));
    } catch (const std::exception& e) {
      message = std::string("E") + e.what();
    }
    WriteAll(fds[1], message);
    _exit(0);
  }
  close(fds[1]);
  return RunProcess{index, pid, fds[0], {}};
}

// Reads what has come from the run's process; true once it has ended, with the result
// or the reason it has none in what it handed over.
bool Collect(RunProcess& process, std::string& error) {
  char buffer[4096];
  const ssize_t got = read(process.output, buffer, sizeof buffer);
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) return false;
  if (got > 0) {
    process.received.append(buffer, static_cast<std::size_t>(got));
    return false;
  }
  close(process.output);
  int status = 0;
  while (waitpid(process.pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) {
    error = "the run's process was ended by signal " + std::to_string(WTERMSIG(status));
  } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    error = "the run's process ended with status " + std::to_string(WEXITSTATUS(status));
  }
  return true;
}

std::vector<RunResult> RunSideBySide(const std::vector<PlannedRun>& runs, const LadderPlan& plan,
                                     std::ostream& progress) {
  // The densest rungs first: their runs last longest, and the short ones then fill the end.
  std::vector<std::size_t> order(runs.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return runs[a].bytesPerFault < runs[b].bytesPerFault; });
  std::deque<std::size_t> waiting(order.begin(), order.end());

  std::vector<std::optional<RunResult>> results(runs.size());
  std::vector<RunProcess> running;
  std::string firstError;
  // After a failure the runs under way end by themselves (each has its bound); no new one starts.
  while (!running.empty() || (!waiting.empty() && firstError.empty())) {
    while (firstError.empty() && !waiting.empty() && running.size() < plan.jobs) {
      running.push_back(StartRunProcess(runs, waiting.front(), plan));
      waiting.pop_front();
    }
    std::vector<pollfd> fds;
    fds.reserve(running.size());
    for (const RunProcess& process : running) fds.push_back(pollfd{process.output, POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) throw std::runtime_error("poll on the runs failed");
    for (std::size_t i = running.size(); i-- > 0;) {
      if (fds[i].revents == 0) continue;
      std::string error;
      if (!Collect(running[i], error)) continue;
      const std::size_t index = running[i].index;
      try {
        if (!error.empty()) throw std::runtime_error(Name(runs[index]) + ": " + error);
        results[index] = DecodeResult(runs[index], running[i].received, plan);
        progress << Describe(*results[index]) << std::endl;
      } catch (const std::exception& e) {
        if (firstError.empty()) firstError = e.what();
      }
      running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  if (!firstError.empty()) throw std::runtime_error(firstError);

  std::vector<RunResult> ordered;
  ordered.reserve(results.size());
  for (std::optional<RunResult>& result : results) ordered.push_back(std::move(*result));
  return ordered;
}

}  // namespace

std::vector<RunResult> RunLadder(const LadderPlan& plan, std::ostream& progress) {
  const std::vector<PlannedRun> runs = PlannedRuns(plan);
  const RealtimeScheduling realtime;
  const std::size_t jobs = std::max<std::size_t>(plan.jobs, 1);
  progress << runs.size() << " runs, " << std::min(jobs, runs.size()) << " at a time"
           << (realtime.Active() ? ", at real-time priority" : "") << std::endl;
  if (jobs > 1) return RunSideBySide(runs, plan, progress);

  std::vector<RunResult> results;
  for (const PlannedRun& run : runs) {
    results.push_back(RunOnce(run.sender, run.bytesPerFault, run.seed, plan));
    progress << Describe(results.back()) << std::endl;
  }
  return results;
}

const char* SenderName(Sender sender) {
  switch (sender) {
    case Sender::kUpload: return "upload";
    case Sender::kOurs: return "ours";
    case Sender::kSz: return "sz";
  }
  return "?";
}

std::string Describe(const RunResult& result) {
  char line[512];
  std::snprintf(
      line, sizeof line, "%s, seed %llu, %s, %zu bytes: %s%s%s in %.1f s (%.1f s after the last reply); faults %zu/%zu",
      RateName(result).c_str(), static_cast<unsigned long long>(result.seed), SenderName(result.sender),
      result.imageSize, OutcomeName(result.outcome), result.triesLostToTheLine ? " (ten tries lost to the line)" : "",
      result.overran ? ", OVERRAN its time bound" : "", result.seconds, result.silentSeconds, result.faultsToDevice,
      result.faultsToProgram);
  return line;
}

namespace {

void Add(Tally& tally, const RunResult& r) {
  ++tally.runs;
  tally.intact += r.outcome == Outcome::kIntactSuccess;
  tally.failed += r.outcome == Outcome::kReportedFailure;
  tally.wrong += r.outcome == Outcome::kWrongSuccess;
  tally.overran += r.overran;
  tally.longest = std::max(tally.longest, r.seconds);
}

}  // namespace

Tally Count(const std::vector<RunResult>& results, Sender sender, std::uint32_t bytesPerFault) {
  Tally tally;
  for (const RunResult& r : results) {
    if (r.sender == sender && r.bytesPerFault == bytesPerFault) Add(tally, r);
  }
  return tally;
}

std::vector<RunResult> LostBesideSz(const std::vector<RunResult>& results) {
  std::vector<RunResult> lost;
  for (const RunResult& ours : results) {
    if (ours.sender != Sender::kOurs || ours.outcome == Outcome::kIntactSuccess) continue;
    const bool szThrough = std::any_of(results.begin(), results.end(), [&](const RunResult& sz) {
      return sz.sender == Sender::kSz && sz.bytesPerFault == ours.bytesPerFault && sz.seed == ours.seed &&
             sz.outcome == Outcome::kIntactSuccess;
    });
    if (szThrough) lost.push_back(ours);
  }
  return lost;
}

std::string FormatTable(const std::vector<RunResult>& results) {
  struct Row {
    std::string rate;
    Sender sender;
    Tally tally;
  };
  std::vector<Row> rows;
  std::vector<Row> totals;
  for (const Sender sender : {Sender::kUpload, Sender::kOurs, Sender::kSz}) totals.push_back(Row{"all", sender, {}});
  for (const RunResult& r : results) {
    const std::string rate = RateName(r);
    auto row = std::find_if(rows.begin(), rows.end(), [&](const Row& candidate) {
      return candidate.rate == rate && candidate.sender == r.sender;
    });
    if (row == rows.end()) row = rows.insert(rows.end(), Row{rate, r.sender, {}});
    Add(row->tally, r);
    Add(totals[static_cast<std::size_t>(r.sender)].tally, r);
  }
  // Each rung's senders together, in the order upload, ours, sz.
  std::vector<std::string> rungs;
  for (const Row& row : rows) {
    if (std::find(rungs.begin(), rungs.end(), row.rate) == rungs.end()) rungs.push_back(row.rate);
  }
  const auto rung = [&](const Row& row) { return std::find(rungs.begin(), rungs.end(), row.rate) - rungs.begin(); };
  std::stable_sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
    return std::pair(rung(a), a.sender) < std::pair(rung(b), b.sender);
  });
  for (const Row& total : totals) {
    if (total.tally.runs > 0) rows.push_back(total);
  }

  std::ostringstream out;
  out << "| fault rate | sender | runs | intact successes | reported failures | wrong successes | overran time bound "
         "| longest run |\n|---|---|---|---|---|---|---|---|\n";
  for (const Row& row : rows) {
    char longest[32];
    std::snprintf(longest, sizeof longest, "%.1f s", row.tally.longest);
    out << "| " << row.rate << " | " << SenderName(row.sender) << " | " << row.tally.runs << " | " << row.tally.intact
        << " | " << row.tally.failed << " | " << row.tally.wrong << " | " << row.tally.overran << " | " << longest
        << " |\n";
  }
  return out.str();
}

}  // namespace ladder
