// The noisy line itself: the seeded fault schedule, and the relay that applies it to
// real pseudo-terminals. The ladder's verdicts are only worth as much as these.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <bit>
#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "LineNoise.h"
#include "NoiseRelay.h"

namespace {

using noise::Direction;
using noise::FaultKind;
using noise::FaultSchedule;
using noise::NoiseSettings;
using noise::Passage;
using Bytes = std::vector<std::uint8_t>;

// The step of 7 makes neighbours differ, so a lost or doubled byte shifts the rest visibly, and i
// / 251 keeps the pattern from repeating every 256 bytes: byte 0 is 0, while byte 256 is 1792 + 1,
// which truncates to 1.
Bytes Counting(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return bytes;
}

// What arrives at the far end when bytes cross a line with this schedule.
Bytes Arriving(FaultSchedule& schedule, const Bytes& sent) {
  // The schedule moves on with each byte, so the result is right only for a schedule that has
  // passed nothing yet. A dropped byte adds nothing here, and pauses leave no trace in the result.
  Bytes arrived;
  for (const std::uint8_t byte : sent) {
    const Passage passage = schedule.Pass(byte);
    arrived.insert(arrived.end(), passage.bytes.begin(), passage.bytes.end());
  }
  return arrived;
}

TEST(FaultSchedule, TheSeedAloneDecidesTheDamage) {
  const Bytes sent = Counting(64 * 1024);
  NoiseSettings settings{.seed = 11, .bytesPerFault = 512};
  for (const Direction direction : {Direction::kToDevice, Direction::kToProgram}) {
    FaultSchedule first(settings, direction);
    // A second schedule from the same settings, because the first will already be 64 KiB further
    // on when the two results are compared.
    FaultSchedule again(settings, direction);
    const Bytes arrived = Arriving(first, sent);
    EXPECT_EQ(Arriving(again, sent), arrived) << "the same seed must damage the same bytes the same way";
    EXPECT_NE(arrived, sent) << "about 128 faults were due";

    // Only the seed changes, so a difference in the damage can come from nothing else.
    NoiseSettings other = settings;
    other.seed = 12;
    FaultSchedule otherSeed(other, direction);
    EXPECT_NE(Arriving(otherSeed, sent), arrived) << "another seed, other damage";
  }
}

TEST(FaultSchedule, FaultsStrikeAtTheAskedRate) {
  constexpr std::size_t kBytes = 4 * 1024 * 1024;
  for (const std::uint32_t bytesPerFault : {64u, 1024u, 16u * 1024}) {
    FaultSchedule schedule(NoiseSettings{.seed = 5, .bytesPerFault = bytesPerFault}, Direction::kToDevice);
    for (std::size_t i = 0; i < kBytes; ++i) schedule.Pass(0x55);
    const double expected = static_cast<double>(kBytes) / bytesPerFault;
    // The rarest rate sets how tight this is: 4 MiB at one fault per 16 KiB gives 256 expected, so
    // 231 to 281 faults pass. The seed is fixed, so the count does not vary from run to run.
    EXPECT_NEAR(static_cast<double>(schedule.Faults().size()), expected, expected * 0.1)
        << "one fault per " << bytesPerFault << " bytes";
  }
  // The replies' own rate applies towards the program only.
  const NoiseSettings noisyReplies{.seed = 5, .bytesPerFault = 16 * 1024, .replyBytesPerFault = 64};
  // Both schedules share one settings object, and their rates lie a factor of 256 apart: 65536
  // faults expected towards the program, 256 towards the device. Mixing up the directions would
  // miss both bands by far.
  FaultSchedule replies(noisyReplies, Direction::kToProgram);
  FaultSchedule image(noisyReplies, Direction::kToDevice);
  for (std::size_t i = 0; i < kBytes; ++i) {
    replies.Pass(0x55);
    image.Pass(0x55);
  }
  EXPECT_NEAR(static_cast<double>(replies.Faults().size()), kBytes / 64.0, kBytes / 640.0) << "the replies' rate";
  EXPECT_NEAR(static_cast<double>(image.Faults().size()), kBytes / 16384.0, kBytes / 163840.0) << "the image's rate";

  // The replies' own rate is left at its default here, so the zero must hold towards the program
  // as well.
  FaultSchedule clean(NoiseSettings{.seed = 5, .bytesPerFault = 0}, Direction::kToProgram);
  for (std::size_t i = 0; i < kBytes; ++i) clean.Pass(0x55);
  EXPECT_TRUE(clean.Faults().empty()) << "0 bytes per fault is a clean line";
}

// Nearly every byte struck: each kind must do exactly its damage, and only a byte towards
// the program is ever repeated.
TEST(FaultSchedule, EachKindDoesItsOwnDamage) {
  const NoiseSettings settings{.seed = 3,
                               .bytesPerFault = 1,
                               .maxGarbage = 4,
                               .shortestPause = std::chrono::milliseconds(1000),
                               .longestPause = std::chrono::milliseconds(3000)};
  for (const Direction direction : {Direction::kToDevice, Direction::kToProgram}) {
    FaultSchedule schedule(settings, direction);
    std::set<FaultKind> seen;
    for (int i = 0; i < 2000; ++i) {
      const auto byte = static_cast<std::uint8_t>(i);
      const Passage p = schedule.Pass(byte);
      if (!p.faulty) {
        EXPECT_EQ(p.bytes, Bytes({byte})) << "a byte no fault struck arrives as it was sent";
        continue;
      }
      seen.insert(p.fault);
      const std::string kind = noise::FaultName(p.fault);
      // A pause is the one kind that may delay a byte; the others must leave the timing alone.
      if (p.fault != FaultKind::kPause) {
        EXPECT_EQ(p.pauseBefore.count(), 0) << kind;
      }
      switch (p.fault) {
        case FaultKind::kBitFlip:
          // This has to stop the test on failure, since the next line reads the first byte.
          ASSERT_EQ(p.bytes.size(), 1u);
          // The exclusive or leaves a 1 for each bit that changed: 0x55 arriving as 0x54 gives
          // 0x01, a count of one.
          EXPECT_EQ(std::popcount(static_cast<unsigned>(p.bytes[0] ^ byte)), 1) << "one bit inverted";
          break;
        case FaultKind::kDrop: EXPECT_TRUE(p.bytes.empty()) << kind; break;
        case FaultKind::kGarbage:
          // Two is one garbage byte plus the byte itself; with maxGarbage at 4 the most is five.
          ASSERT_GE(p.bytes.size(), 2u) << kind;
          EXPECT_LE(p.bytes.size(), 5u) << "at most maxGarbage bytes, then the byte";
          EXPECT_EQ(p.bytes.back(), byte) << "the byte itself still arrives after the garbage";
          break;
        case FaultKind::kDuplicate: EXPECT_EQ(p.bytes, Bytes({byte, byte})); break;
        case FaultKind::kPause:
          EXPECT_EQ(p.bytes, Bytes({byte}));
          // The counts are in milliseconds, and both limits of the settings are themselves
          // allowed.
          EXPECT_GE(p.pauseBefore.count(), 1000);
          EXPECT_LE(p.pauseBefore.count(), 3000);
          break;
      }
    }
    // Comparing whole sets catches both a kind that never came up in 2000 bytes and a duplicate
    // made towards the device.
    const std::set<FaultKind> expected =
        direction == Direction::kToProgram
            ? std::set<FaultKind>{FaultKind::kBitFlip, FaultKind::kDrop, FaultKind::kGarbage, FaultKind::kDuplicate,
                                  FaultKind::kPause}
            : std::set<FaultKind>{FaultKind::kBitFlip, FaultKind::kDrop, FaultKind::kGarbage, FaultKind::kPause};
    EXPECT_EQ(seen, expected) << (direction == Direction::kToProgram ? "towards the program" : "towards the device");
  }
}

// A device's end of a line, as korvane-devsim makes it: the test holds the master, the
// relay opens the slave.
class DeviceEnd {
 public:
  DeviceEnd() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128] = {};
    // The order matters: the slave can be opened only after grantpt and unlockpt on the master,
    // and the chain stops at the first step that fails.
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 || ptsname_r(master_, name, sizeof name) != 0) {
      throw std::runtime_error("cannot create a pseudo-terminal");
    }
    path_ = name;
  }
  ~DeviceEnd() { close(master_); }
  const std::string& Path() const { return path_; }
  // The descriptor is only lent; the destructor closes it.
  int Fd() const { return master_; }

 private:
  int master_ = -1;
  std::string path_;
};

// The program's end: its terminal opened raw.
int OpenRaw(const std::string& path) {
  // The caller closes the descriptor, and must check it for -1. O_NOCTTY keeps the terminal from
  // becoming the test process's controlling terminal.
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios settings{};
  tcgetattr(fd, &settings);
  // Without raw mode the terminal would echo, hold input back for a line end and act on control
  // bytes such as 0x03 or 0x0D, which the test data contains.
  cfmakeraw(&settings);
  tcsetattr(fd, TCSANOW, &settings);
  return fd;
}

void SendAll(int fd, const Bytes& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A write may take only part of the bytes, so each round goes on from where the last one
    // ended.
    const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
    ASSERT_GT(put, 0) << "write to the pseudo-terminal";
    done += static_cast<std::size_t>(put);
  }
}

// Up to count bytes, waiting until 10 s have passed without all of them.
Bytes Receive(int fd, std::size_t count) {
  Bytes got;
  // One deadline for the whole call, not renewed when bytes arrive.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
    pollfd entry{fd, POLLIN, 0};
    // The short poll lets the loop look at the deadline again ten times a second on a silent line.
    if (poll(&entry, 1, 100) <= 0) continue;
    std::uint8_t buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    // Everything read is kept, even beyond count, so surplus bytes in the same read fail the
    // caller's comparison.
    got.insert(got.end(), buffer, buffer + n);
  }
  return got;
}

// On real terminals, whatever the chunks the kernel hands over: each far end gets what
// the schedule of its direction makes of the bytes, stalls included.
TEST(NoiseRelay, EachEndGetsWhatTheScheduleMakesOfTheBytes) {
  // The pauses are short to fit Receive's 10 s: 5000 bytes at one fault per 64 make about 78
  // faults, under 4 s even if each were a 50 ms pause.
  const NoiseSettings settings{.seed = 21,
                               .bytesPerFault = 64,
                               .maxGarbage = 8,
                               .shortestPause = std::chrono::milliseconds(10),
                               .longestPause = std::chrono::milliseconds(50)};
  // Declared before the relay, so the master stays open until the relay is gone.
  DeviceEnd device;
  std::string error;
  const auto relay = noise::NoiseRelay::Start(device.Path(), settings, error);
  ASSERT_NE(relay, nullptr) << error;
  const int program = OpenRaw(relay->ProgramPath());
  ASSERT_GE(program, 0) << "cannot open " << relay->ProgramPath();

  const Bytes reply = Counting(3000);
  // A separate schedule with the relay's settings predicts the damage, and its length tells
  // Receive how many bytes to wait for, which differs from the 3000 sent.
  FaultSchedule replySchedule(settings, Direction::kToProgram);
  const Bytes replyArriving = Arriving(replySchedule, reply);
  SendAll(device.Fd(), reply);
  EXPECT_EQ(Receive(program, replyArriving.size()), replyArriving) << "what the program got from the device";

  Bytes image = Counting(5000);
  FaultSchedule imageSchedule(settings, Direction::kToDevice);
  const Bytes imageArriving = Arriving(imageSchedule, image);
  SendAll(program, image);
  EXPECT_EQ(Receive(device.Fd(), imageArriving.size()), imageArriving) << "what the device got from the program";

  close(program);
  // The relay is stopped first, so its schedules are read after its work has ended. BytesPassed
  // counts bytes that entered the line, whatever was dropped or added.
  relay->Stop();
  EXPECT_EQ(relay->Schedule(Direction::kToProgram).BytesPassed(), reply.size());
  EXPECT_EQ(relay->Schedule(Direction::kToDevice).BytesPassed(), image.size());
}

}  // namespace
