// A slot on the line in virtual time, with the command line's steps played by a fake
// line on which devices arrive and leave: each unit programmed once and verified, a
// device already current left alone, a failure shown until the device leaves, a port
// that is not there or cannot be used waited for, and a journal that fails stopping it.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "FakeSerial.h"
#include "Rig.h"
#include "VirtualClock.h"
#include "device/Identify.h"
#include "line/Slot.h"
#include "serial/PortNumbering.h"

namespace {

using line::Sight;
using line::SlotState;
using line::VerifyOutcome;

constexpr std::uint64_t kSecond = 1000;
constexpr double kImageVersion = 1.05;

struct FakeDevice {
  std::uint64_t arrivesMs = 0;
  std::uint64_t leavesMs = 0;
  Sight sight = Sight::kApplication;
  double version = 1.02;
  int programStatus = 0;  // what its attempt gives
  VerifyOutcome verified = VerifyOutcome::kRunning;
};

// The steps of a slot on a scripted line: a look takes as long as the program's askings,
// an attempt a minute and a verification 20 s of the virtual clock.
class FakeLine : public line::ISlotSteps {
 public:
  FakeLine(fakes::VirtualClock& clock, std::vector<FakeDevice> devices, std::uint64_t endMs)
      : clock_(clock), devices_(std::move(devices)), endMs_(endMs) {}

  // Periods without a port, and looks that find the port unusable (with the reason).
  std::vector<std::pair<std::uint64_t, std::uint64_t>> portAbsent;
  std::function<std::optional<std::string>(std::uint64_t nowMs)> unusable;
  // Looks that start in these periods get no answer although the device is there.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> missedAnswers;
  // The look itself, when it is the real one.
  std::function<line::Sighting()> realLook;
  // Report returns false for this event (counted from 1 among the records).
  int failingRecord = 0;

  line::Sighting Look() override {
    const std::uint64_t now = clock_.NowMs();
    if (now >= endMs_) stop_.request_stop();
    if (realLook) return realLook();
    clock_.Advance(line::kAskingPeriodMs);
    if (Within(portAbsent, now)) return {Sight::kNoPort, 0.0, "no such device"};
    if (unusable) {
      if (auto reason = unusable(now)) return {Sight::kUnusable, 0.0, *reason};
    }
    const FakeDevice* device = DeviceAt(now);
    if (device == nullptr || Within(missedAnswers, now)) return {Sight::kSilent};
    return {device->sight, device->sight == Sight::kApplication ? device->version : 0.0};
  }

  int Program(int unit) override {
    const FakeDevice* device = DeviceAt(clock_.NowMs());
    programmed.push_back({unit, device == nullptr ? -1 : static_cast<int>(device - devices_.data())});
    clock_.Advance(60 * kSecond);
    return device == nullptr ? 3 : device->programStatus;
  }

  line::Verification Verify(int /*unit*/) override {
    const FakeDevice* device = DeviceAt(clock_.NowMs());
    clock_.Advance(20 * kSecond);
    const VerifyOutcome outcome = device == nullptr ? VerifyOutcome::kNoAnswer : device->verified;
    return {outcome, outcome == VerifyOutcome::kRunning ? kImageVersion : 0.0, 20 * kSecond};
  }

  bool Report(const line::SlotEvent& event) override {
    events.push_back(event);
    const bool record = event.state == SlotState::kDone || event.state == SlotState::kFailed ||
                        event.state == SlotState::kAlreadyCurrent;
    return !(record && ++records_ == failingRecord);
  }

  std::stop_token Stop() const { return stop_.get_token(); }

  struct Programmed {
    int unit;
    int device;  // index in the script; -1 when none was there
  };
  std::vector<Programmed> programmed;
  std::vector<line::SlotEvent> events;

 private:
  static bool Within(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& periods, std::uint64_t t) {
    for (const auto& [from, to] : periods) {
      if (t >= from && t < to) return true;
    }
    return false;
  }
  const FakeDevice* DeviceAt(std::uint64_t t) const {
    for (const FakeDevice& device : devices_) {
      if (t >= device.arrivesMs && t < device.leavesMs) return &device;
    }
    return nullptr;
  }

  fakes::VirtualClock& clock_;
  std::vector<FakeDevice> devices_;
  std::uint64_t endMs_;
  std::stop_source stop_;
  int records_ = 0;
};

std::vector<SlotState> States(const std::vector<line::SlotEvent>& events) {
  std::vector<SlotState> states;
  for (const auto& event : events) states.push_back(event.state);
  return states;
}

std::vector<int> DevicesProgrammed(const FakeLine& line) {
  std::vector<int> devices;
  for (const auto& p : line.programmed) devices.push_back(p.device);
  return devices;
}

class LineSlotTest : public ::testing::Test {
 protected:
  line::SlotEnd Run(FakeLine& fake, bool force = false) {
    line::LineSlot slot(fake, {kImageVersion, force});
    const line::SlotEnd end = slot.Run(fake.Stop());
    counts = slot.Counts();
    return end;
  }

  fakes::VirtualClock clock_;
  line::SlotCounts counts;
};

TEST_F(LineSlotTest, ThreeUnitsInTurnEachProgrammedOnceOneAlreadyCurrentOneFailing) {
  FakeLine fake(clock_,
                {{0, 120 * kSecond},
                 {140 * kSecond, 200 * kSecond, Sight::kApplication, kImageVersion},
                 {220 * kSecond, 330 * kSecond, Sight::kApplication, 1.02, 7}},
                400 * kSecond);
  EXPECT_EQ(Run(fake), line::SlotEnd::kStopped);

  EXPECT_EQ(DevicesProgrammed(fake), (std::vector<int>{0, 2})) << "the unit already current was programmed";
  EXPECT_EQ(States(fake.events),
            (std::vector<SlotState>{SlotState::kWaiting, SlotState::kIdentified, SlotState::kProgramming,
                                    SlotState::kVerifying, SlotState::kDone, SlotState::kWaiting,
                                    SlotState::kAlreadyCurrent, SlotState::kWaiting, SlotState::kIdentified,
                                    SlotState::kProgramming, SlotState::kFailed, SlotState::kWaiting}));
  EXPECT_EQ(counts.units, 3);
  EXPECT_EQ(counts.verified, 1);
  EXPECT_EQ(counts.alreadyCurrent, 1);
  EXPECT_EQ(counts.failed, 1);
  EXPECT_EQ(counts.firstFailureStatus, 7);

  const line::SlotEvent& done = fake.events[4];
  EXPECT_EQ(done.unit, 1);
  EXPECT_EQ(done.exitStatus, 0);
  EXPECT_DOUBLE_EQ(done.found.version, 1.02) << "the version before";
  EXPECT_EQ(done.verification.outcome, VerifyOutcome::kRunning);
  EXPECT_EQ(done.attemptMs, 80 * kSecond) << "the attempt with its verification";
  EXPECT_EQ(fake.events[6].unit, 2);
  EXPECT_EQ(fake.events[10].unit, 3);
  EXPECT_EQ(fake.events[10].exitStatus, 7);
}

TEST_F(LineSlotTest, ADeviceThatKeepsItsOldVersionIsAFailureWithStatusNine) {
  FakeLine fake(clock_, {{0, 200 * kSecond, Sight::kApplication, 1.02, 0, VerifyOutcome::kOtherVersion}},
                250 * kSecond);
  Run(fake);
  EXPECT_EQ(counts.failed, 1);
  EXPECT_EQ(counts.firstFailureStatus, line::kExitNotRunning);
}

TEST_F(LineSlotTest, ADeviceIsNeverProgrammedTwiceWhileItAnswersAnAnswerMissedNowAndThenIncluded) {
  FakeLine fake(clock_, {{0, 600 * kSecond, Sight::kBootloader, 0.0, 7}}, 700 * kSecond);
  for (std::uint64_t t = 100 * kSecond; t < 600 * kSecond; t += 30 * kSecond) {
    fake.missedAnswers.push_back({t, t + line::kAskingPeriodMs});  // one look
  }
  Run(fake);
  EXPECT_EQ(DevicesProgrammed(fake), (std::vector<int>{0}));
  EXPECT_EQ(counts.units, 1);
  EXPECT_EQ(counts.failed, 1);
}

TEST_F(LineSlotTest, APortThatIsNotThereYetIsWaitedForAndOneThatGoesEndsTheVisitAtOnce) {
  // The port appears at 30 s; the first device's port goes for one look at 150 s, and
  // the device found behind it then is another.
  FakeLine fake(clock_, {{0, 150 * kSecond}, {150 * kSecond, 400 * kSecond}}, 400 * kSecond);
  fake.portAbsent = {{0, 30 * kSecond}, {150 * kSecond, 150 * kSecond + line::kAskingPeriodMs}};
  Run(fake);
  EXPECT_EQ(DevicesProgrammed(fake), (std::vector<int>{0, 1}));
  EXPECT_EQ(counts.verified, 2);
  EXPECT_EQ(counts.failed, 0);
}

TEST_F(LineSlotTest, ADeviceAlreadyCurrentIsProgrammedWhenForced) {
  FakeLine fake(clock_, {{0, 200 * kSecond, Sight::kApplication, kImageVersion}}, 250 * kSecond);
  Run(fake, true);
  EXPECT_EQ(DevicesProgrammed(fake), (std::vector<int>{0}));
  EXPECT_EQ(counts.alreadyCurrent, 0);
  EXPECT_EQ(counts.verified, 1);
}

TEST_F(LineSlotTest, APortThatCannotBeUsedIsShownWithItsReasonAndTriedAgainWithoutAFailure) {
  FakeLine fake(clock_, {{0, 300 * kSecond, Sight::kBootloader}}, 300 * kSecond);
  fake.unusable = [](std::uint64_t now) -> std::optional<std::string> {
    if (now < 10 * kSecond) return "Permission denied";
    if (now < 20 * kSecond) return "in use";
    return std::nullopt;
  };
  Run(fake);
  ASSERT_GE(fake.events.size(), 4u);
  EXPECT_EQ(States({fake.events.begin(), fake.events.begin() + 4}),
            (std::vector<SlotState>{SlotState::kWaiting, SlotState::kPortUnusable, SlotState::kPortUnusable,
                                    SlotState::kIdentified}))
      << "each reason is shown once, and nothing else until the device answers";
  EXPECT_EQ(fake.events[1].reason, "Permission denied");
  EXPECT_EQ(fake.events[2].reason, "in use");
  EXPECT_EQ(counts.failed, 0);
  EXPECT_EQ(counts.verified, 1);
}

TEST_F(LineSlotTest, ARecordThatCannotBeWrittenStopsTheSlotBeforeTheNextUnit) {
  FakeLine fake(clock_, {{0, 100 * kSecond}, {120 * kSecond, 300 * kSecond}}, 400 * kSecond);
  fake.failingRecord = 1;
  EXPECT_EQ(Run(fake), line::SlotEnd::kReportFailed);
  EXPECT_EQ(DevicesProgrammed(fake), (std::vector<int>{0}));
  EXPECT_LT(clock_.NowMs(), 120 * kSecond) << "the slot went on looking for the next unit";
}

// The real look on a scripted device that is taken off for a while and put back (or
// another put on): seen to leave when it was off for ten seconds, wherever the askings
// fall; not seen when it was off for less than the time between two askings, in which
// it can miss only one.
class LineSlotLeaveTest : public ::testing::Test {
 protected:
  int UnitsProgrammed(std::uint64_t offAfterMs, std::uint64_t offForMs) {
    fakes::Trace trace;
    fakes::VirtualClock clock(&trace);
    fakes::FakeSerialBackend serial(clock, &trace);
    fakes::ProgramReset reset;
    serial.AddNode("/dev/ttyUSB0");
    line::PortWatch watch(PortNumbers().NumberFor({"/dev/ttyUSB0", "", ""}));
    std::optional<std::uint64_t> offFrom;
    serial.SetPeer([&](fakes::FakeSerialPort& port, const std::vector<std::uint8_t>& written) {
      const std::uint64_t now = clock.NowMs();
      if (std::string(written.begin(), written.end()) != kCmdVersion) return;
      if (offFrom && now >= *offFrom && now < *offFrom + offForMs) return;
      port.Send("Quendralovix Korvane firmware 1.02,build 7\r\n");
    });
    FakeLine fake(clock, {{0, 1000 * kSecond}}, 200 * kSecond);
    fake.realLook = [&] {
      // The device goes offAfterMs after the first attempt has ended.
      if (!offFrom && !fake.programmed.empty()) offFrom = clock.NowMs() + offAfterMs;
      return watch.Look();
    };
    line::LineSlot slot(fake, {kImageVersion, false});
    slot.Run(fake.Stop());
    return static_cast<int>(fake.programmed.size());
  }
};

TEST_F(LineSlotLeaveTest, TakenOffForTenSecondsWhereverTheAskingsFallIsSeenToLeave) {
  for (std::uint64_t offset = 0; offset < line::kAskingPeriodMs; offset += 250) {
    EXPECT_EQ(UnitsProgrammed(5000 + offset, 10'000), 2) << "off 10 s from " << offset << " ms into an asking";
  }
}

TEST_F(LineSlotLeaveTest, OffForLessThanAnAskingPeriodIsNoLeave) {
  for (std::uint64_t offset = 0; offset < line::kAskingPeriodMs; offset += 500) {
    EXPECT_EQ(UnitsProgrammed(5000 + offset, 2500), 1) << "off 2.5 s from " << offset << " ms into an asking";
  }
}

}  // namespace
