// The noise tests. The ladder's size can be chosen on the command line, before or among
// GoogleTest's own options:
//   noise_tests --gtest_filter='NoiseLadder.*' --seeds 30 --first-seed 1 --rates 65536,4096,1024
// --reply-rate N gives the device's replies one fault per N bytes on every rung; --silence-bound S
// and --run-bound S change the time bounds (seconds). --sz-seeds N runs lrzsz's sz on the first N
// seeds of each rung only, --sz PATH names it, and --beside-sz makes the test assert that the
// program's sender gets every image through that sz gets through on the same rung and seed, but
// for a step's ten tries lost to the line. --keep-logs DIR keeps each
// run's logs (the simulator's trace, the relay's faults, the program's line trace) under DIR. --jobs N runs N runs at a
// time, each in a process of its own.

#include <gtest/gtest.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Ladder.h"

namespace {

ladder::LadderPlan g_plan;

std::optional<std::uint64_t> Number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [at, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || at != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::optional<std::vector<std::uint32_t>> Rates(std::string_view text) {
  std::vector<std::uint32_t> rates;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const auto rate = Number(text.substr(0, comma));
    if (!rate || *rate == 0) return std::nullopt;
    rates.push_back(static_cast<std::uint32_t>(*rate));
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
  }
  if (rates.empty()) return std::nullopt;
  return rates;
}

// Takes the ladder's options out of argv; false on a bad value.
bool ParseLadderOptions(int& argc, char** argv) {
  int kept = 1;
  bool szSeedsGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (option == "--beside-sz") {
      g_plan.assertBesideSz = true;
      continue;
    }
    const bool ours = option == "--seeds" || option == "--first-seed" || option == "--rates" ||
                      option == "--reply-rate" || option == "--silence-bound" || option == "--run-bound" ||
                      option == "--sz-seeds" || option == "--sz" || option == "--keep-logs" || option == "--jobs";
    if (!ours) {
      argv[kept++] = argv[i];
      continue;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "%s needs a value\n", argv[i]);
      return false;
    }
    const std::string_view value = argv[++i];
    const auto number = Number(value);
    if (option == "--rates") {
      const auto rates = Rates(value);
      if (!rates) {
        std::fprintf(stderr, "--rates takes bytes per fault, comma-separated: 65536,4096,1024\n");
        return false;
      }
      g_plan.bytesPerFault = *rates;
      continue;
    }
    if (option == "--sz") {
      g_plan.sz = value;
      continue;
    }
    if (option == "--keep-logs") {
      g_plan.keepLogs = value;
      continue;
    }
    if (!number) {
      std::fprintf(stderr, "%s takes a number\n", argv[i - 1]);
      return false;
    }
    if (option == "--seeds") {
      g_plan.seeds = *number;
      if (!szSeedsGiven) g_plan.szSeeds = std::nullopt;
    }
    if (option == "--first-seed") g_plan.firstSeed = *number;
    if (option == "--reply-rate") g_plan.replyBytesPerFault = static_cast<std::uint32_t>(*number);
    if (option == "--silence-bound") g_plan.silenceBound = std::chrono::seconds(*number);
    if (option == "--run-bound") g_plan.runBound = std::chrono::seconds(*number);
    if (option == "--jobs") g_plan.jobs = *number;
    if (option == "--sz-seeds") {
      g_plan.szSeeds = *number;
      szSeedsGiven = true;
    }
  }
  argc = kept;
  argv[argc] = nullptr;
  return true;
}

}  // namespace

const ladder::LadderPlan& ladder::PlanFromCommandLine() {
  return g_plan;
}

int main(int argc, char** argv) {
  // CI's size: sz on the first 4 of the 8 seeds. More seeds without --sz-seeds run sz on all.
  g_plan.szSeeds = 4;
  if (!ParseLadderOptions(argc, argv)) return 2;
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
