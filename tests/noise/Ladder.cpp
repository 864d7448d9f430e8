#include "Ladder.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "NoiseRelay.h"
#include "SimulatorProcess.h"
#include "TempDir.h"
#include "UploadAdapter.h"

namespace ladder {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

constexpr const char* kFileName = "x_Quendralovix_FIRMWARE_V1P05.bin";
constexpr std::size_t kImageBase = 16 * 1024;
// How often the guard looks at a running upload.
constexpr auto kGuardTick = std::chrono::milliseconds(100);
// The receiver asks with 'C' this often until block 0 comes (the device does it every
// second; the upload takes any byte as the sign that the receiver is ready).
constexpr const char* kCrcRequestIntervalMs = "100";
// The device's receiver drops the rest of a broken block and takes an EOT only when the
// line is quiet after it, as receivers made for noisy lines do; without that, a single
// inserted byte lets the rest of a block end the file early, and no sender could help it.
constexpr const char* kNoiseGuardMs = "100";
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

RunResult RunOnce(std::uint32_t bytesPerFault, std::uint64_t seed, const LadderPlan& plan) {
  RunResult result;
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

  fakes::SimulatorProcess device({"--state", "bootloader", "--c-interval", kCrcRequestIntervalMs, "--noise-guard",
                                  kNoiseGuardMs, "--save", receivedPath.string(), "--log"},
                                 tracePath.string());
  const std::string devicePath = device.NextPath();
  if (devicePath.empty()) throw std::runtime_error("the simulator printed no terminal");

  noise::NoiseSettings settings;
  settings.seed = seed;
  settings.bytesPerFault = bytesPerFault;
  settings.replyBytesPerFault = plan.replyBytesPerFault;
  std::string error;
  const std::unique_ptr<noise::NoiseRelay> relay = noise::NoiseRelay::Start(devicePath, settings, error);
  if (!relay) throw std::runtime_error("the relay did not start: " + error);

  struct End {
    bool success;
    Clock::time_point at;
    Clock::time_point lastDeviceByte;
  };
  const Clock::time_point start = Clock::now();
  auto upload = std::async(std::launch::async, [&] {
    const bool success = RunUpload(relay->ProgramPath(), imagePath.string(), kFileName);
    return End{success, Clock::now(), relay->LastByteToProgram()};
  });
  // The guard: a run past its bound loses its port, which ends every wait at once.
  while (upload.wait_for(kGuardTick) != std::future_status::ready) {
    const Clock::time_point now = Clock::now();
    if (now - relay->LastByteToProgram() > plan.silenceBound || now - start > plan.runBound) {
      result.overran = true;
      AbandonUpload();
    }
  }
  const End end = upload.get();
  result.seconds = Seconds(end.at - start);
  result.silentSeconds = std::max(0.0, Seconds(end.at - end.lastDeviceByte));

  relay->Stop();
  // A simulator that has gone by itself is silent too; the account says so.
  const std::optional<int> deviceEnded = device.ExitStatus(std::chrono::milliseconds(0));
  device.Stop();
  const auto& toDevice = relay->Schedule(noise::Direction::kToDevice);
  const auto& toProgram = relay->Schedule(noise::Direction::kToProgram);
  result.faultsToDevice = toDevice.Faults().size();
  result.faultsToProgram = toProgram.Faults().size();

  const Bytes received = ReadFile(receivedPath);
  if (!end.success) {
    result.outcome = Outcome::kReportedFailure;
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

std::vector<RunResult> RunLadder(const LadderPlan& plan, std::ostream& progress) {
  std::vector<RunResult> results;
  for (const std::uint32_t rate : plan.bytesPerFault) {
    for (std::uint64_t seed = plan.firstSeed; seed < plan.firstSeed + plan.seeds; ++seed) {
      results.push_back(RunOnce(rate, seed, plan));
      progress << Describe(results.back()) << std::endl;
    }
  }
  return results;
}

std::string Describe(const RunResult& result) {
  char line[512];
  std::snprintf(line, sizeof line,
                "fault rate %s, seed %llu, %zu bytes: %s%s in %.1f s (%.1f s after the device's last byte); "
                "faults: %zu to the device, %zu to the program",
                RateName(result).c_str(), static_cast<unsigned long long>(result.seed), result.imageSize,
                OutcomeName(result.outcome), result.overran ? ", OVERRAN its time bound" : "", result.seconds,
                result.silentSeconds, result.faultsToDevice, result.faultsToProgram);
  return line;
}

std::string FormatTable(const std::vector<RunResult>& results) {
  struct Row {
    std::string rate;
    std::size_t runs = 0, intact = 0, failed = 0, wrong = 0, overran = 0, faults = 0;
    double longest = 0;
    void Add(const RunResult& r) {
      ++runs;
      intact += r.outcome == Outcome::kIntactSuccess;
      failed += r.outcome == Outcome::kReportedFailure;
      wrong += r.outcome == Outcome::kWrongSuccess;
      overran += r.overran;
      faults += r.faultsToDevice + r.faultsToProgram;
      longest = std::max(longest, r.seconds);
    }
  };
  std::vector<Row> rows;
  Row total{"all"};
  for (const RunResult& r : results) {
    const std::string rate = RateName(r);
    if (rows.empty() || rows.back().rate != rate) rows.push_back(Row{rate});
    rows.back().Add(r);
    total.Add(r);
  }
  rows.push_back(total);

  std::ostringstream out;
  out << "| fault rate | runs | intact successes | reported failures | wrong successes (must be 0) | overran time "
         "bound | faults made | longest run |\n|---|---|---|---|---|---|---|---|\n";
  for (const Row& row : rows) {
    char longest[32];
    std::snprintf(longest, sizeof longest, "%.1f s", row.longest);
    out << "| " << row.rate << " | " << row.runs << " | " << row.intact << " | " << row.failed << " | " << row.wrong
        << " | " << row.overran << " | " << row.faults << " | " << longest << " |\n";
  }
  return out.str();
}

}  // namespace ladder
