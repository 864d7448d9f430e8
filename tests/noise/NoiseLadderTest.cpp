// The line-noise ladder: whole uploads, the program's upload step on its real port layer
// through a noisy relay to the simulator's receiver, at fault rates from one per 64 KiB
// to one per 1 KiB in each direction. Whatever the noise does, the program must never
// report a damaged or cut image as written, and no run may outlast its time bound.

#include <gtest/gtest.h>

#include <iostream>

#include "Ladder.h"

namespace {

TEST(NoiseLadder, NothingWrongIsReportedAsRight) {
  const ladder::LadderPlan& plan = ladder::PlanFromCommandLine();
  const std::vector<ladder::RunResult> results = ladder::RunLadder(plan, std::cout);
  std::cout << "\n" << ladder::FormatTable(results) << std::endl;

  for (const ladder::RunResult& run : results) {
    EXPECT_NE(run.outcome, ladder::Outcome::kWrongSuccess) << ladder::Describe(run) << "\n" << run.account;
    EXPECT_FALSE(run.overran) << ladder::Describe(run) << "\n  the bound: " << plan.silenceBound.count()
                              << " s after the device's last byte, " << plan.runBound.count() << " s in all\n"
                              << run.account;
  }
}

}  // namespace
