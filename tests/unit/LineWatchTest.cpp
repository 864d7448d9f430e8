// The line's look at a port in virtual time: the identification's exchange without a
// word to the user, its pace, the port kept open and opened again when it was lost, and
// the verification after a run that wrote the image.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "FakeSerial.h"
#include "Rig.h"
#include "Trace.h"
#include "VirtualClock.h"
#include "device/Identify.h"
#include "line/PortWatch.h"
#include "line/Verify.h"
#include "serial/PortNumbering.h"
#include "serial/PortOperations.h"

namespace {

using line::Sight;
using line::VerifyOutcome;

// Drives PortWatch and VerifyRunning against a fake serial port in virtual time. The fixture's
// peer answers the version command with whatever answer_ gives for the current time, while the
// trace records when the port was opened and askings_ when each asking began. The tests set
// answer_, add, remove or break the port's node, call Look or VerifyRunning, and then compare the
// result and those times. The clock is virtual, so periods can be compared to the millisecond and
// a wait of three minutes costs no real time.
constexpr const char* kPath = "/dev/ttyUSB0";

std::string ApplicationReply(const std::string& version) {
  return "Quendralovix Korvane firmware " + version + ",build 7\r\n";
}
const std::string kBootloaderReply = "Invalid Number\r\n\r\n=====  Bootloader  =====\r\n";

// A device whose answer to "\r?version\r" depends on the virtual time: empty is silence.
class LineWatchTest : public ::testing::Test {
 protected:
  // The peer reads answer_ at each write, so a test can set or replace it after SetUp. An asking
  // writes a lone CR and then the version command: the CR only notes the time, and the command
  // alone gets a reply. An unset answer_ is silence, as calling an empty std::function would
  // throw.
  void SetUp() override {
    comNumber_ = PortNumbers().NumberFor({kPath, "", ""});
    serial_.SetPeer([this](fakes::FakeSerialPort& port, const std::vector<std::uint8_t>& written) {
      const std::string text(written.begin(), written.end());
      if (text == kCmdReturn) askings_.push_back(clock_.NowMs());
      if (text != kCmdVersion || !answer_) return;
      const std::string reply = answer_(clock_.NowMs());
      if (!reply.empty()) port.Send(reply);
    });
  }

  // The text is compared whole, so asking for successful opens does not also pick up the failed
  // ones, whose text goes on with " failed".
  std::vector<std::uint64_t> OpenTimes(bool failed) const {
    std::vector<std::uint64_t> times;
    for (const fakes::TraceEvent& event : trace_.Events()) {
      if (event.what == std::string("open ") + kPath + (failed ? " failed" : "")) times.push_back(event.timeMs);
    }
    return times;
  }

  // The clock and the serial backend take the trace's address, and the backend the clock, so these
  // three have to stay in this order: members are built from the top and destroyed from the
  // bottom.
  fakes::Trace trace_;
  fakes::VirtualClock clock_{&trace_};
  fakes::FakeSerialBackend serial_{clock_, &trace_};
  fakes::ProgramReset reset_;
  std::int32_t comNumber_ = 0;
  std::function<std::string(std::uint64_t nowMs)> answer_;
  std::vector<std::uint64_t> askings_;  // when each asking's lone CR was written
};

TEST_F(LineWatchTest, AsksByTheIdentificationsExchangeEveryThreeSecondsOnAPortOpenedOnce) {
  serial_.AddNode(kPath);
  answer_ = [](std::uint64_t) { return ApplicationReply("1.05"); };
  line::PortWatch watch(comNumber_);

  for (int look = 0; look < 3; ++look) {
    const line::Sighting seen = watch.Look();
    EXPECT_EQ(seen.sight, Sight::kApplication) << "look " << look;
    EXPECT_DOUBLE_EQ(seen.version, 1.05) << "look " << look;
  }
  EXPECT_EQ(serial_.OpenCount(), 1) << "the port was opened again between askings (DTR and RTS rise)";
  // The first look asks at once, and each later one waits until a full period has passed since the
  // asking before it.
  EXPECT_EQ(askings_, (std::vector<std::uint64_t>{0, 3000, 6000}));
  const auto writes = serial_.LastPort()->Writes();
  // Three askings of two writes each: the CR at the even index, the version command after it.
  ASSERT_EQ(writes.size(), 6u);
  for (std::size_t i = 0; i < writes.size(); i += 2) {
    EXPECT_EQ(std::string(writes[i].begin(), writes[i].end()), kCmdReturn);
    EXPECT_EQ(std::string(writes[i + 1].begin(), writes[i + 1].end()), kCmdVersion);
  }
  EXPECT_TRUE(IsComPortOpen()) << "the port is kept for the next look";
}

TEST_F(LineWatchTest, APortNotThereYetIsOpenedEveryOneAndAHalfSecondsUntilItIs) {
  answer_ = [](std::uint64_t) { return kBootloaderReply; };
  line::PortWatch watch(comNumber_);
  EXPECT_EQ(watch.Look().sight, Sight::kNoPort);
  // The failed look took no time, and 4000 ms is longer than the reopen period, so the next look
  // opens at 4000 without waiting.
  clock_.Advance(4000);
  serial_.AddNode(kPath);
  const line::Sighting seen = watch.Look();
  EXPECT_EQ(seen.sight, Sight::kBootloader);
  EXPECT_EQ(OpenTimes(true), (std::vector<std::uint64_t>{0}));
  EXPECT_EQ(OpenTimes(false), (std::vector<std::uint64_t>{4000}));

  // Again with the open failing: the second try waits out the period.
  serial_.RemoveNode(kPath);
  // Without the release the watch would still hold the open port and would not try to open the
  // missing node.
  watch.Release();
  const std::uint64_t before = clock_.NowMs();
  EXPECT_EQ(watch.Look().sight, Sight::kNoPort);
  EXPECT_EQ(watch.Look().sight, Sight::kNoPort);
  const std::vector<std::uint64_t> failed = OpenTimes(true);
  // The failure at time 0 is still in the trace, so the two new ones are at index 1 and 2, and
  // only their distance is the period.
  ASSERT_EQ(failed.size(), 3u);
  EXPECT_EQ(failed[2] - failed[1], line::kReopenPeriodMs);
  EXPECT_GE(failed[1], before);
}

TEST_F(LineWatchTest, APortThatCannotBeUsedSaysWhyAndIsNoAbsentPort) {
  // Both errors mean that the port exists. They must not become kNoPort, as the slot shows an
  // unusable port with its reason.
  for (const platform::OpenError error : {platform::OpenError::kInUse, platform::OpenError::kNoAccess}) {
    fakes::FakeNode node;
    node.error = error;
    serial_.AddNode(kPath, node);
    line::PortWatch watch(comNumber_);
    const line::Sighting seen = watch.Look();
    EXPECT_EQ(seen.sight, Sight::kUnusable);
    EXPECT_FALSE(seen.reason.empty());
    serial_.RemoveNode(kPath);
  }
}

TEST_F(LineWatchTest, APortThatVanishesIsReportedLostOnceAndOpenedAgain) {
  serial_.AddNode(kPath);
  answer_ = [](std::uint64_t) { return ApplicationReply("1.02"); };
  line::PortWatch watch(comNumber_);
  ASSERT_EQ(watch.Look().sight, Sight::kApplication);

  // The next look finds the open port gone, closes it and sets portLost. The look after that waits
  // out the reopen period, opens the port and asks in the same call, with portLost clear again.
  serial_.LastPort()->Vanish();
  const line::Sighting lost = watch.Look();
  EXPECT_EQ(lost.sight, Sight::kNoPort);
  EXPECT_TRUE(lost.portLost);
  EXPECT_FALSE(IsComPortOpen());

  const std::uint64_t lostAt = clock_.NowMs();
  const line::Sighting again = watch.Look();
  EXPECT_EQ(again.sight, Sight::kApplication) << "the new port's device was not asked";
  EXPECT_FALSE(again.portLost);
  EXPECT_EQ(serial_.OpenCount(), 2);
  EXPECT_GE(OpenTimes(false).back() - lostAt, line::kReopenPeriodMs) << "a lost port was opened again at once";
}

// One run of the verification: the device's replies over time, the version of the image written,
// and what is expected back. When no application answers, the expected version is 0.0.
struct VerifyCase {
  const char* name;
  // What the device answers from the run's end on, by the second.
  std::function<std::string(std::uint64_t nowMs)> answer;
  double imageVersion;
  VerifyOutcome outcome;
  double version;
};

void PrintTo(const VerifyCase& c, std::ostream* os) {
  *os << c.name;
}

// WithParamInterface adds only the parameter. TestWithParam would bring in a second testing::Test
// base beside that of LineWatchTest.
class LineVerifyTest : public LineWatchTest, public ::testing::WithParamInterface<VerifyCase> {};

TEST_P(LineVerifyTest, AsksUntilTheApplicationAnswersAndComparesItsVersion) {
  const VerifyCase& c = GetParam();
  serial_.AddNode(kPath);
  answer_ = c.answer;
  line::PortWatch watch(comNumber_);
  const line::Verification verified = line::VerifyRunning(watch, c.imageVersion, 180'000);
  EXPECT_EQ(verified.outcome, c.outcome);
  EXPECT_DOUBLE_EQ(verified.version, c.version);
  if (c.outcome == VerifyOutcome::kNoAnswer) {
    // The wait must not end early, but an asking begun just before the limit may run past it, by
    // less than one asking period.
    EXPECT_GE(verified.waitedMs, 180'000u);
    EXPECT_LT(verified.waitedMs, 180'000u + line::kAskingPeriodMs) << "the wait ran on long past its end";
  }
}

// The names from the last argument become part of the test names, so they have to be unique and
// made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Answers, LineVerifyTest,
    ::testing::Values(VerifyCase{"TheNewVersionAfterTheBootloaderAndSilence",
                                 [](std::uint64_t now) {
                                   // Neither the bootloader's reply nor silence may end the wait;
                                   // only the application's answer at 40 s or later does.
                                   return now < 10'000   ? kBootloaderReply
                                          : now < 40'000 ? ""
                                                         : ApplicationReply("1.05");
                                 },
                                 1.05, VerifyOutcome::kRunning, 1.05},
                      VerifyCase{"MoreDigitsForTheSameVersion", [](std::uint64_t) { return ApplicationReply("1.050"); },
                                 1.05, VerifyOutcome::kRunning, 1.05},
                      VerifyCase{"TheOldVersionKept", [](std::uint64_t) { return ApplicationReply("1.02"); }, 1.05,
                                 VerifyOutcome::kOtherVersion, 1.02},
                      VerifyCase{"NoApplicationWithinTheWait", [](std::uint64_t) { return kBootloaderReply; }, 1.05,
                                 VerifyOutcome::kNoAnswer, 0.0},
                      VerifyCase{"ANoisyReplyIsNoAnswer",
                                 [](std::uint64_t now) {
                                   // The noise contains "5.5", which must not be read as a
                                   // version: that would end the wait with kOtherVersion instead
                                   // of going on to 2.00.
                                   return now < 20'000 ? std::string("\x7F\xFE#%~x j*&@ kq!7 5.5\r\n")
                                                       : ApplicationReply("2.00");
                                 },
                                 2.0, VerifyOutcome::kRunning, 2.0}),
    [](const ::testing::TestParamInfo<VerifyCase>& param) { return std::string(param.param.name); });

// A device whose USB connection is its serial port leaves the system while it restarts
// and comes back as a new port.
TEST_F(LineWatchTest, VerificationFollowsAPortThatGoesAndComesBackDuringTheRestart) {
  serial_.AddNode(kPath);
  answer_ = [](std::uint64_t) { return kBootloaderReply; };
  line::PortWatch watch(comNumber_);
  ASSERT_EQ(watch.Look().sight, Sight::kBootloader);

  serial_.LastPort()->Vanish();
  constexpr int kOpensWhileAway = 5;
  // The node stays but refuses its first five opens, which stands for the time the device is away.
  serial_.Node(kPath).failFirstOpens = kOpensWhileAway;
  answer_ = [](std::uint64_t) { return ApplicationReply("1.05"); };
  const line::Verification verified = line::VerifyRunning(watch, 1.05, 180'000);

  EXPECT_EQ(verified.outcome, VerifyOutcome::kRunning);
  // Refused opens are counted too: the first open, five refused and the one that succeeds make 7.
  EXPECT_EQ(serial_.OpenCount(), 1 + kOpensWhileAway + 1);
  const std::vector<std::uint64_t> failed = OpenTimes(true);
  // The five failures leave four gaps, and each has to be exactly one reopen period, so the watch
  // neither hurries nor slows down while the port is away.
  for (std::size_t i = 1; i < failed.size(); ++i) EXPECT_EQ(failed[i] - failed[i - 1], line::kReopenPeriodMs);
}

}  // namespace
