#pragma once
// The line-noise ladder: uploads through the noise relay to the device simulator's
// receiver, across a ladder of fault rates with a fixed list of seeds. Each seed of a
// rung is run three times, each time on a fresh simulator and relay with that seed and
// that seed's image: the whole upload from the program's upload step, the program's
// YMODEM sender alone on a receiver already asking for the image, and lrzsz's
// `sz --ymodem` alone in the same place, as the yardstick. Every run of the program must
// end either in success with the device holding exactly the file's bytes, or in a
// failure the program reports; and within its time bound.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace ladder {

struct LadderPlan {
  // Mean distance between faults in each direction, in bytes: one rung each.
  std::vector<std::uint32_t> bytesPerFault{64 * 1024, 16 * 1024, 4 * 1024, 1024};
  // Towards the program on every rung, when the replies should get another rate.
  std::optional<std::uint32_t> replyBytesPerFault = std::nullopt;
  std::uint64_t firstSeed = 1;
  std::size_t seeds = 8;  // seeds firstSeed, firstSeed + 1, ... on every rung
  // A run must end this long after the device's last byte at the latest. The program
  // gives a silent device about two minutes.
  std::chrono::seconds silenceBound{150};
  // And a run that keeps going although the device keeps talking is stopped after this.
  std::chrono::seconds runBound{300};
  // sz runs on the first this many seeds of each rung; all of them when not set.
  std::optional<std::size_t> szSeeds = std::nullopt;
  // lrzsz's sz; found on PATH (sz or lsz) when empty.
  std::string sz;
  // Whether the test asserts that the program's sender gets every image through that sz
  // gets through on the same rung and seed, unless it lost that run to a step's ten
  // tries, each of them spent on a copy the line broke (sz sends a block up to eleven
  // times).
  bool assertBesideSz = false;
  // When set, each run's logs are kept in a folder of their own under this one
  // (1024-seed-106-ours/): the simulator's trace, the relay's faults with their times,
  // the program's line trace (its port's operations and its sender's decisions) or sz's
  // messages, all timed from the simulator's start.
  std::string keepLogs;
  // Runs side by side, each in a process of its own (the program's port is one per
  // process). A run mostly waits on the line and its time-outs, so several share a core.
  std::size_t jobs = 1;
};

enum class Sender {
  kUpload,  // the program's whole upload step, from identifying the device on
  kOurs,    // the program's YMODEM sender, the data transfer alone
  kSz,      // lrzsz's sz --ymodem, the data transfer alone
};

enum class Outcome {
  kIntactSuccess,    // success, and the device holds exactly the file's bytes
  kReportedFailure,  // the upload said it failed
  kWrongSuccess,     // success, but the device holds something else or nothing
};

// Lets a failed expectation name the outcome.
void PrintTo(Outcome outcome, std::ostream* out);

struct RunResult {
  Sender sender = Sender::kUpload;
  std::uint32_t bytesPerFault = 0;
  std::optional<std::uint32_t> replyBytesPerFault = std::nullopt;
  std::uint64_t seed = 0;
  std::size_t imageSize = 0;
  Outcome outcome = Outcome::kReportedFailure;
  // The run went past its time bound and its port was taken away (sz: killed) to end it.
  bool overran = false;
  double seconds = 0;        // the whole upload step, or the sender's run
  double silentSeconds = 0;  // from the device's last byte to the end of the step
  std::size_t faultsToDevice = 0;
  std::size_t faultsToProgram = 0;
  // The program's reported failures: the step it failed on had spent its ten tries on
  // copies that the line broke or whose answers it lost. Since the receiver last
  // acknowledged block 0 or a data block, it had seen only broken copies or none, never
  // a block out of its place, a refusal or the file's end.
  bool triesLostToTheLine = false;
  std::string account;  // for a wrong success or an overrun: what happened, for the reader
};

// The image a seed stands for: 16 KiB and a tail of 0 to 1023 bytes that goes in
// 128-byte blocks, with seeded content.
std::vector<std::uint8_t> SeedImage(std::uint64_t seed);

// One run over a fresh simulator and relay, on the plan's bounds and reply rate.
RunResult RunOnce(Sender sender, std::uint32_t bytesPerFault, std::uint64_t seed, const LadderPlan& plan);

// Every rung with every seed and sender, plan.jobs runs at a time; one line per run on
// progress as it ends. The results are in the order of the rungs, seeds and senders.
// Where the process may (root), the runs, their simulators and sz have real-time
// priority, so that a busy machine does not stretch the line's timing.
std::vector<RunResult> RunLadder(const LadderPlan& plan, std::ostream& progress);

struct Tally {
  std::size_t runs = 0, intact = 0, failed = 0, wrong = 0, overran = 0;
  double longest = 0;  // seconds
};
// The runs of one sender at one rate.
Tally Count(const std::vector<RunResult>& results, Sender sender, std::uint32_t bytesPerFault);

// The runs that sz got through and the program's sender did not, on the same rung and
// seed, in the order they ran.
std::vector<RunResult> LostBesideSz(const std::vector<RunResult>& results);

// fault rate x sender x runs x intact successes x reported failures x wrong successes x
// overran x longest run: a row per rung and sender, and a total per sender.
std::string FormatTable(const std::vector<RunResult>& results);

const char* SenderName(Sender sender);

std::string Describe(const RunResult& result);

// The plan as the test program's command line set it (main.cpp).
const LadderPlan& PlanFromCommandLine();

}  // namespace ladder
