// The line-noise ladder: at fault rates from one per 64 KiB to one per 1 KiB in each
// direction, whole uploads (the program's upload step on its real port layer), the
// program's YMODEM sender alone, and lrzsz's sz alone, each through a noisy relay to the
// simulator's receiver. Whatever the noise does, the program must never report a
// damaged or cut image as written, and no run of it may outlast its time bound; and its
// sender must get images through, where a single fault is seldom, about as often as
// there are runs, which a sender that gives up at the first fault could not.

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>

#include "Ladder.h"

namespace {

// The mildest rung: at one fault per 64 KiB a quarter or so of the runs meet a fault
// (the images are 16 to 17 KiB), and the program's sender may lose one run of them all.
// Of the first 8 seeds, 4 and 8 put a fault into the image's blocks, so a sender that
// gives up at its first fault loses two; over 30 seeds one loss still leaves 29 (97 %).
constexpr std::uint32_t kMildestRate = 64 * 1024;
constexpr std::size_t kMildestFailuresAllowed = 1;

TEST(NoiseLadder, NothingWrongIsReportedAsRightAndImagesGetThrough) {
  const ladder::LadderPlan& plan = ladder::PlanFromCommandLine();
  const std::vector<ladder::RunResult> results = ladder::RunLadder(plan, std::cout);
  std::cout << "\n" << ladder::FormatTable(results) << std::endl;

  for (const ladder::RunResult& run : results) {
    // sz is the yardstick only.
    if (run.sender == ladder::Sender::kSz) continue;
    EXPECT_NE(run.outcome, ladder::Outcome::kWrongSuccess) << ladder::Describe(run) << "\n" << run.account;
    EXPECT_FALSE(run.overran) << ladder::Describe(run) << "\n  the bound: " << plan.silenceBound.count()
                              << " s after the device's last byte, " << plan.runBound.count() << " s in all\n"
                              << run.account;
  }

  if (std::find(plan.bytesPerFault.begin(), plan.bytesPerFault.end(), kMildestRate) != plan.bytesPerFault.end()) {
    const ladder::Tally ours = ladder::Count(results, ladder::Sender::kOurs, kMildestRate);
    EXPECT_LE(ours.runs - ours.intact, kMildestFailuresAllowed)
        << "at one fault per 64 KiB the sender got " << ours.intact << " of " << ours.runs
        << " images through intact; every run but " << kMildestFailuresAllowed << " should have";
  }

  // A run that sz got through and the sender did not: on a rung where a block is broken
  // more often than not, ten broken copies in a row end the sender's ten tries where sz
  // has an eleventh. Anything else that ends a transfer sz can finish is the sender's
  // fault.
  for (const ladder::RunResult& run : ladder::LostBesideSz(results)) {
    if (run.triesLostToTheLine) {
      std::cout << "sz got through, the sender spent a step's ten tries on broken copies: " << ladder::Describe(run)
                << std::endl;
    } else if (plan.assertBesideSz) {
      ADD_FAILURE() << "sz got through, the sender gave up for another reason than ten tries lost to the line: "
                    << ladder::Describe(run);
    }
  }
}

}  // namespace
