// The device simulator as the program meets it: started as a process, reached through the
// pseudo-terminal whose path it prints, driven with the program's commands and with a
// small YMODEM sender of the test's own.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "SimulatorProcess.h"
#include "firmware/Ymodem.h"

namespace {

using fakes::SimulatorProcess;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

// Keeps one character per byte, zero bytes included, so that a position found in the string is
// also the position in the bytes; ReadUntil relies on that.
std::string Text(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// The program's end of the line: the terminal opened in raw mode.
class HostPort {
 public:
  // A failed open leaves fd_ at -1 and throws nothing, so the caller has to ask IsOpen before
  // using the port. O_NOCTTY keeps the pseudo-terminal from becoming the test process's
  // controlling terminal, where a hang-up would reach the process as a signal.
  explicit HostPort(const std::string& path) {
    fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) return;
    termios settings{};
    tcgetattr(fd_, &settings);
    // Without raw mode the terminal would echo, hold input back until a line ends and translate CR
    // and LF, and block bytes would not pass unchanged.
    cfmakeraw(&settings);
    tcsetattr(fd_, TCSANOW, &settings);
    // What the device said before the port was open is none of the test's business.
    usleep(50'000);
    tcflush(fd_, TCIFLUSH);
  }
  ~HostPort() {
    if (fd_ >= 0) close(fd_);
  }
  bool IsOpen() const { return fd_ >= 0; }

  // write may take only part of a 1029-byte block, so the loop goes on from where it stopped. An
  // error ends it silently; the test then notices by the missing answer.
  void Send(const Bytes& bytes) const {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t put = write(fd_, bytes.data() + done, bytes.size() - done);
      if (put <= 0) return;
      done += static_cast<std::size_t>(put);
    }
  }
  void Send(const std::string& text) const { Send(Bytes(text.begin(), text.end())); }

  // Everything that comes until the line has been quiet for `quiet` (at most 5 s).
  Bytes Read(std::chrono::milliseconds quiet) {
    // Each arrival starts the quiet time afresh, while the deadline bounds the whole, so a device
    // that never falls quiet cannot hold the test. With quiet at 300 ms and 100 ms left, Fill
    // waits 100 ms; after that the difference is zero or less and Fill returns false.
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (Fill(std::min(quiet, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())))) {
    }
    return Take(pending_.size());
  }
  // The next count bytes, or fewer if they do not come within timeout.
  Bytes ReadCount(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    // Fill may bring in more than was asked for. The surplus stays in pending_ for the next read,
    // and bytes already there are returned without touching the line.
    const auto deadline = Clock::now() + timeout;
    while (pending_.size() < count && Fill(deadline - Clock::now())) {
    }
    return Take(std::min(count, pending_.size()));
  }
  // Everything up to and including text, or all that came within timeout without it.
  Bytes ReadUntil(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      // The whole of pending_ is searched again after each arrival, because text may come split
      // over two reads. What follows the match stays pending.
      if (const auto at = Text(pending_).find(text); at != std::string::npos) return Take(at + text.size());
      if (!Fill(deadline - Clock::now())) return Take(pending_.size());
    }
  }
  // True when the device has dropped off: the terminal reports a hang-up.
  bool HungUp() const {
    // poll reports POLLHUP without being asked for it. It also returns for plain input, so the
    // flag itself has to be checked, not only that poll returned.
    pollfd entry{fd_, POLLIN, 0};
    return poll(&entry, 1, 1000) > 0 && (entry.revents & POLLHUP) != 0;
  }

 private:
  // Waits up to timeout for more bytes; false when none came.
  bool Fill(Clock::duration timeout) {
    // Cut down to whole milliseconds, so less than 1 ms left counts as time up. The check for zero
    // or less matters: poll takes a negative timeout as "wait for ever", and callers pass the time
    // to a deadline that may have gone by.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
    pollfd entry{fd_, POLLIN, 0};
    if (ms <= 0 || poll(&entry, 1, static_cast<int>(ms)) <= 0) return false;
    std::uint8_t buffer[4096];
    const ssize_t got = read(fd_, buffer, sizeof buffer);
    // After a hang-up poll returns at once and read yields nothing or an error. Returning false
    // ends the callers' loops there instead of letting them spin until their deadline.
    if (got <= 0) return false;
    pending_.insert(pending_.end(), buffer, buffer + got);
    return true;
  }
  // The count must not exceed pending_.size(), since the iterators are not checked; each caller
  // passes the size itself, a minimum with it, or the end of a match.
  Bytes Take(std::size_t count) {
    Bytes taken(pending_.begin(), pending_.begin() + static_cast<long>(count));
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(count));
    return taken;
  }

  int fd_ = -1;
  // Bytes read from the terminal but not yet handed to a test, in order of arrival. All the Read
  // methods share them, so an answer left unread by one step is the first thing the next step
  // gets.
  Bytes pending_;
};

// Frames as the program's YMODEM sender builds them.
Bytes Frame(std::uint8_t sequence, const Bytes& payload, std::size_t size) {
  // The number is followed by its complement, so block 2 starts 0x02 0xFD. With the two CRC bytes
  // a frame is 5 bytes longer than its data: 1029 bytes for 1024, 133 for 128.
  Bytes frame{size == 1024 ? kStx : kSoh, sequence, static_cast<std::uint8_t>(~sequence)};
  Bytes data = payload;
  // Fills a short payload up with 0x1A, and would cut one longer than size. The CRC below covers
  // the data and its fill but not the three leading bytes, and goes out high byte first.
  data.resize(size, 0x1A);
  frame.insert(frame.end(), data.begin(), data.end());
  const std::uint16_t crc = ComputeCrc16(data.size(), data.data());
  frame.push_back(static_cast<std::uint8_t>(crc >> 8));
  frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
  return frame;
}

// Builds block 0: the name, a zero byte, the size in decimal digits, then zeros up to 128. For
// "image.bin" and 2048 that is 9 + 1 + 4 bytes and 114 zeros. The name and digits must fit in 128
// bytes, as resize would cut them.
Bytes Header(const std::string& name, std::size_t size) {
  Bytes data(name.begin(), name.end());
  data.push_back(0);
  const std::string digits = std::to_string(size);
  data.insert(data.end(), digits.begin(), digits.end());
  data.resize(128, 0);
  return Frame(0, data, 128);
}

// The same size and seed give the same bytes on every run, because the standard fixes mt19937's
// sequence. Irregular content makes a lost, doubled or swapped block show up when the saved file
// is compared.
Bytes Pattern(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
  return bytes;
}

// A file that cannot be opened gives empty bytes, so comparing it with a non-empty image fails the
// test without a check of its own. The stream-buffer iterators skip no whitespace.
Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Gives each test a directory of its own and, once Start has run, a running simulator with its
// terminal open. The helpers build on each other in order: Start, StartReceiver, then SendFrame
// for block 0 and the data blocks. Each expects the earlier answers to have been read.
class DevsimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run at the same time in separate
    // processes out of each other's files.
    directory_ = fs::temp_directory_path() / ("devsim-test-" + std::to_string(getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(directory_);
    // A parameterised test's name contains a slash, as in RefusesTheBlock/CanOnBlock2, so more
    // than one level may have to be made.
    fs::create_directories(directory_);
  }
  void TearDown() override { fs::remove_all(directory_); }

  // Starts the simulator and opens its terminal as the program would.
  void Start(std::vector<std::string> arguments) {
    simulator_.emplace(std::move(arguments));
    path_ = simulator_->NextPath();
    ASSERT_FALSE(path_.empty()) << "the simulator printed no terminal path";
    port_.emplace(path_);
    ASSERT_TRUE(port_->IsOpen()) << "cannot open " << path_;
  }

  // Chooses "1" in the menu and waits for the receiver's first 'C'.
  void StartReceiver() {
    port_->Send("1");
    // Reading stops at the first capital C, so the word YMODEM has to come before it. Nothing
    // after that C is consumed.
    const std::string line = Text(port_->ReadUntil("C"));
    ASSERT_NE(line.find("YMODEM"), std::string::npos) << "after \"1\" the bootloader said: " << line;
  }

  // Sends a frame and returns the first byte of the answer (0 when none came within 3 s).
  std::uint8_t SendFrame(const Bytes& frame) {
    port_->Send(frame);
    // Takes the oldest unread byte, whichever step it belongs to. After block 0 the receiver sends
    // ACK and then 'C', so tests read that 'C' away before the next frame; otherwise it would pass
    // for the answer to block 1.
    const Bytes reply = port_->ReadCount(1, std::chrono::seconds(3));
    return reply.empty() ? 0 : reply[0];
  }

  fs::path directory_;
  std::optional<SimulatorProcess> simulator_;
  // The first terminal's path. It is not updated when the simulator moves to a new terminal, so
  // tests can compare the new path with it.
  std::string path_;
  // Declared after simulator_ and therefore destroyed first: the terminal is closed before the
  // simulator object goes.
  std::optional<HostPort> port_;
};

TEST_F(DevsimTest, ApplicationSwitchesToTheBootloaderAndBack) {
  Start({"--state", "app", "--version", "1.05", "--reboot-delay", "300"});

  port_->Send("\r\r?version\r");
  // Extraction by words skips leading line ends, so an empty line's remains before the reply do no
  // harm. In "Quendralovix Korvane firmware 1.05," the version is the fourth word.
  std::istringstream reply(Text(port_->ReadUntil("\n")));
  std::string words[4];
  reply >> words[0] >> words[1] >> words[2] >> words[3];
  EXPECT_EQ(words[0], "Quendralovix") << "the version reply does not name the device";
  EXPECT_EQ(words[3].substr(0, 5), "1.05,") << "the fourth word of the version reply is not the version";

  // Taken before the command is sent, so the measured time cannot come out shorter than the
  // silence. The bound of 250 ms leaves some slack below the 300 ms asked for.
  const auto restart = Clock::now();
  port_->Send("\r!bootloader\r");
  const std::string menu = Text(port_->ReadUntil("application\r\n"));
  EXPECT_GE(Clock::now() - restart, std::chrono::milliseconds(250))
      << "the device did not stay silent while restarting";
  // substr(2, 5) needs 7 characters to give all five, and throws when fewer than 2 are there.
  ASSERT_GE(menu.size(), 7u) << "no menu after the restart";
  EXPECT_EQ(menu.substr(2, 5), "=====") << "the menu does not have five '=' from its third byte: " << menu;

  // The program's menu wake-up and identification in the bootloader.
  port_->Send("A");
  const std::string woken = Text(port_->ReadCount(8));
  ASSERT_EQ(woken.size(), 8u);
  EXPECT_EQ(woken.substr(2, 5), "valid") << "the answer to \"A\" is not recognised: " << woken;
  // Clears the rest of the answer to "A", which would otherwise stand at the front of the reply to
  // the version command.
  port_->Read(std::chrono::milliseconds(100));
  port_->Send("\r?version\r");
  const std::string invalid = Text(port_->ReadCount(63));
  // rfind with position 0 can match only at the start, which makes this a test for a prefix.
  EXPECT_EQ(invalid.rfind("Invalid Number", 0), 0u) << "the bootloader answered the version command with " << invalid;
  EXPECT_EQ(invalid.find("Quendralovix Korvane firmware"), std::string::npos);

  port_->Read(std::chrono::milliseconds(100));
  port_->Send("3");
  // Takes the line that follows "3", so that the next ReadUntil ends at the version reply's line
  // end and not at this one.
  port_->ReadUntil("\n");
  port_->Send("\r?version\r");
  EXPECT_NE(Text(port_->ReadUntil("\n")).find("firmware 1.05,"), std::string::npos)
      << "\"3\" did not start the application";
}

// One fault and what the device must then say. The name becomes part of the test's name, so it has
// to be unique and free of spaces and punctuation.
struct ReplyCase {
  const char* name;
  std::vector<std::string> arguments;
  std::function<void(HostPort&)> check;
};

// Returns what has come once the line has been quiet for 300 ms, so a silent device gives an empty
// string after that time. Unread bytes from before come first in the result.
std::string VersionReply(HostPort& port) {
  port.Send("\r?version\r");
  return Text(port.Read(std::chrono::milliseconds(300)));
}

// GoogleTest finds this by its argument's type and prints the case by its name; without it the
// failure message would show the struct's raw bytes.
void PrintTo(const ReplyCase& c, std::ostream* os) {
  *os << c.name;
}

class DevsimReplyTest : public DevsimTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(DevsimReplyTest, AnswersAsTheFaultAsks) {
  Start(GetParam().arguments);
  GetParam().check(*port_);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DevsimReplyTest,
    ::testing::Values(
        ReplyCase{"SilentDeviceSaysNothing", {"--silent"}, [](HostPort& port) { EXPECT_EQ(VersionReply(port), ""); }},
        ReplyCase{"ShortReplyHasFourCharacters",
                  {"--short-reply"},
                  [](HostPort& port) { EXPECT_EQ(VersionReply(port).size(), 4u); }},
        ReplyCase{"GarbageBeforeTheGoodReply",
                  {"--garbage", "2"},
                  [](HostPort& port) {
                    // Exactly two garbage replies are asked for, so the third request must get the
                    // good one. Neither garbage reply may contain the words that identify the
                    // application or the bootloader.
                    for (int i = 0; i < 2; ++i) {
                      const std::string reply = VersionReply(port);
                      EXPECT_GE(reply.size(), 5u) << "garbage reply " << i;
                      EXPECT_EQ(reply.find("Quendralovix"), std::string::npos) << "garbage reply " << i;
                      EXPECT_EQ(reply.find("Invalid Number"), std::string::npos) << "garbage reply " << i;
                    }
                    EXPECT_NE(VersionReply(port).find("Quendralovix"), std::string::npos) << "third reply";
                  }},
        ReplyCase{"LongReplyHasTheWordsInItsFirst63Bytes",
                  {"--long-reply"},
                  [](HostPort& port) {
                    const std::string reply = VersionReply(port);
                    EXPECT_GT(reply.size(), 63u);
                    // The expected words take 35 characters, so they fit in the first 63 bytes;
                    // what makes the reply long has to come after them. No --version is given
                    // here, so 1.02 is the simulator's own default.
                    EXPECT_EQ(reply.substr(0, 63).find("Quendralovix Korvane firmware 1.02,"), 0u) << reply;
                  }},
        ReplyCase{"MenuNeverRecognisedButBootloaderStillIdentified",
                  {"--state", "bootloader", "--menu-never"},
                  [](HostPort& port) {
                    port.Send("A");
                    const std::string woken = Text(port.ReadCount(8));
                    ASSERT_EQ(woken.size(), 8u);
                    // Any of these three words at the third byte would count as a recognised menu.
                    // The version command below must still get the bootloader's answer.
                    for (const char* known : {"=====", "valid", "CCCCC"}) {
                      EXPECT_NE(woken.substr(2, 5), known) << "the answer to \"A\" is recognised: " << woken;
                    }
                    port.Read(std::chrono::milliseconds(100));
                    EXPECT_NE(VersionReply(port).substr(0, 63).find("Invalid Number"), std::string::npos);
                  }}),
    [](const ::testing::TestParamInfo<ReplyCase>& param) { return std::string(param.param.name); });

TEST_F(DevsimTest, ReceivesAnImageByYmodemAndSavesItByteForByte) {
  const fs::path saved = directory_ / "saved.bin";
  Start({"--state", "bootloader", "--save", saved.string()});
  // The program's two "1"s: the second reaches the receiver, which must go on asking,
  // about once a second.
  StartReceiver();
  // Taken before the second "1", so the time covers both of the next two 'C's. A receiver that
  // repeated itself faster than about once a second would deliver them in under 900 ms.
  const auto asked = Clock::now();
  port_->Send("1");
  EXPECT_EQ(Text(port_->ReadCount(1)), "C") << "the receiver did not answer the second \"1\"";
  EXPECT_EQ(Text(port_->ReadCount(1, std::chrono::seconds(3))), "C") << "the receiver stopped asking";
  EXPECT_GE(Clock::now() - asked, std::chrono::milliseconds(900)) << "the receiver asks more often than once a second";

  // 1500 bytes: one 1024-byte block and four 128-byte blocks, the last with 0x1A fill.
  const Bytes image = Pattern(1500, 7);
  port_->Send(Header("x_Quendralovix_FIRMWARE_V1P05.bin", image.size()));
  EXPECT_EQ(port_->ReadCount(2), (Bytes{kAck, 'C'})) << "block 0 was not answered with ACK and C";

  Bytes first(image.begin(), image.begin() + 1024);
  Bytes broken = Frame(1, first, 1024);
  // Byte 500 lies within the data, after the three leading bytes, so the number and its complement
  // stay right and only the CRC can reveal the damage.
  broken[500] ^= 0xFF;
  EXPECT_EQ(SendFrame(broken), kNak) << "block 1 with a bad CRC was not refused";
  EXPECT_EQ(SendFrame(Frame(1, first, 1024)), kAck) << "block 1";
  // A sender repeats a block when its ACK was lost. The receiver has to acknowledge the copy
  // without storing it twice, which the comparison of the saved file checks.
  EXPECT_EQ(SendFrame(Frame(1, first, 1024)), kAck) << "block 1 repeated";
  EXPECT_EQ(SendFrame(Frame(3, Bytes(128, 0), 128)), kNak) << "block 3 before block 2 was not refused";
  for (std::uint8_t block = 2; block <= 5; ++block) {
    // Block 2 starts at byte 1024 and block 5 at 1408. The minimum ends block 5 at 1500, so it
    // carries 92 bytes and Frame adds 36 of fill.
    const std::size_t from = 1024 + (block - 2) * 128u;
    const Bytes part(image.begin() + static_cast<long>(from),
                     image.begin() + static_cast<long>(std::min(from + 128, image.size())));
    EXPECT_EQ(SendFrame(Frame(block, part, 128)), kAck) << "block " << int{block};
  }
  EXPECT_EQ(SendFrame({kEot}), kAck) << "EOT";
  // A block 0 of zeros has an empty name, which in YMODEM means that no further file follows.
  EXPECT_EQ(SendFrame(Frame(0, Bytes(128, 0), 128)), kAck) << "closing block 0";
  const std::string ending = Text(port_->ReadUntil("application\r\n"));
  EXPECT_NE(ending.find("Image received"), std::string::npos) << ending;
  EXPECT_NE(ending.find("====="), std::string::npos) << "no menu after the transfer: " << ending;

  // The blocks carried 1024 + 4 * 128 = 1536 bytes, so the files are equal only if the receiver
  // cut the 36 bytes of fill by the size announced in block 0.
  EXPECT_EQ(ReadFile(saved), image) << "the saved image differs from the one sent";
  // The image's version is the application's after "3".
  port_->Send("3");
  port_->ReadUntil("\n");
  port_->Send("\r?version\r");
  EXPECT_NE(Text(port_->ReadUntil("\n")).find("firmware 1.05,"), std::string::npos);
}

struct RefusalCase {
  const char* name;
  std::vector<std::string> arguments;
  std::size_t imageSize;   // announced in block 0
  std::uint8_t refusedAt;  // the block that is refused (0: block 0)
  std::uint8_t answer;     // its answer: CAN (twice) or NAK
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
  *os << c.name;
}

class DevsimRefusalTest : public DevsimTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(DevsimRefusalTest, RefusesTheBlock) {
  const RefusalCase& refusal = GetParam();
  // With --once the simulator ends after one upload, and its exit status can then be checked.
  std::vector<std::string> arguments{"--state", "bootloader", "--once"};
  arguments.insert(arguments.end(), refusal.arguments.begin(), refusal.arguments.end());
  Start(arguments);
  StartReceiver();

  // When block 0 is the one refused, this is already the answer under test, and the loop below is
  // skipped.
  std::uint8_t answer = SendFrame(Header("image.bin", refusal.imageSize));
  if (refusal.refusedAt != 0) {
    ASSERT_EQ(answer, kAck) << "block 0";
    port_->ReadCount(1);  // the 'C'
    // Blocks before the refused one must be accepted; the last pass leaves the refused block's
    // answer in the variable. For refusedAt 2, block 1 has to get ACK and block 2's answer is
    // judged after the loop.
    for (std::uint8_t block = 1; block <= refusal.refusedAt; ++block) {
      answer = SendFrame(Frame(block, Bytes(1024, block), 1024));
      if (block < refusal.refusedAt) {
        ASSERT_EQ(answer, kAck) << "block " << int{block};
      }
    }
  }
  EXPECT_EQ(answer, refusal.answer) << "block " << int{refusal.refusedAt};
  if (refusal.answer == kCan) {
    EXPECT_EQ(port_->ReadCount(1), Bytes{kCan}) << "the second CAN";
    // A sender that tries the block again is refused again.
    EXPECT_EQ(SendFrame(Frame(refusal.refusedAt, Bytes(1024, 0), 1024)), kCan);
    // The repeated block is also answered with two CANs; this takes the second, so that only the
    // ending is left to read.
    port_->ReadCount(1);
    // Once the line is quiet the bootloader gives up the transfer and shows its menu.
    const std::string ending = Text(port_->ReadUntil("application\r\n", std::chrono::seconds(3)));
    EXPECT_NE(ending.find("====="), std::string::npos) << ending;
    EXPECT_EQ(simulator_->ExitStatus(std::chrono::seconds(3)), 1) << "--once did not end on the failed upload";
  } else {
    EXPECT_EQ(SendFrame(Frame(refusal.refusedAt, Bytes(1024, 0), 1024)), kNak) << "the block repeated";
  }
}

// The oversized image needs no fault option: the size announced in block 0 is enough for the
// refusal, and no data is sent. The other two announce 4096 bytes, four blocks, so the refused
// block lies within the image.
INSTANTIATE_TEST_SUITE_P(Faults, DevsimRefusalTest,
                         ::testing::Values(RefusalCase{"ImageLargerThanTheFlash", {}, 503'809, 0, kCan},
                                           RefusalCase{"CanOnBlock2", {"--can-block", "2"}, 4096, 2, kCan},
                                           RefusalCase{"NakOnBlock1EveryTime", {"--nak-block", "1"}, 4096, 1, kNak}),
                         [](const ::testing::TestParamInfo<RefusalCase>& param) {
                           return std::string(param.param.name);
                         });

// With --noise-guard the rest of a broken block is dropped, not read as blocks or an EOT,
// and a lone EOT counts only when the line stays quiet after it.
TEST_F(DevsimTest, NoiseGuardTakesNeitherTheRestOfABrokenBlockNorANoisyEotForTheEnd) {
  const fs::path saved = directory_ / "saved.bin";
  Start({"--state", "bootloader", "--noise-guard", "100", "--save", saved.string()});
  StartReceiver();
  const Bytes image = Pattern(2048, 3);
  port_->Send(Header("image.bin", image.size()));
  ASSERT_EQ(port_->ReadCount(2), (Bytes{kAck, 'C'})) << "block 0";

  const Bytes first(image.begin(), image.begin() + 1024);
  Bytes broken = Frame(1, first, 1024);
  // A byte too many early in the block: the block ends 1 byte early and its last byte,
  // the CRC's low byte, is left over, followed by what looks like an EOT and a new block.
  broken.insert(broken.begin() + 10, 0x55);
  const Bytes rest{kEot, kSoh, 0x02, 0xFD, kEot};
  broken.insert(broken.end(), rest.begin(), rest.end());
  // Block and remainder go out together, so no quiet time falls between them and the guard of 100
  // ms has to treat the remainder as part of the broken block.
  port_->Send(broken);
  // Waiting for 1.5 s of quiet gives a wrong second answer, to the false EOT or the false block 2,
  // time to appear beside the NAK.
  EXPECT_EQ(port_->Read(std::chrono::milliseconds(1500)), Bytes{kNak}) << "one NAK for the broken block, nothing else";

  EXPECT_EQ(SendFrame(Frame(1, first, 1024)), kAck) << "block 1 after the broken one";
  port_->Send(Bytes{kEot, 0x7F});
  EXPECT_EQ(port_->ReadCount(1, std::chrono::seconds(3)), Bytes{kNak}) << "an EOT with a byte after it is noise";
  // Still block 2 that is expected: the noisy EOT neither ended the transfer nor moved the count
  // on.
  EXPECT_EQ(SendFrame(Frame(2, Bytes(image.begin() + 1024, image.end()), 1024)), kAck) << "block 2";
  EXPECT_EQ(SendFrame({kEot}), kAck) << "a lone EOT";
  EXPECT_EQ(SendFrame(Frame(0, Bytes(128, 0), 128)), kAck) << "closing block 0";
  port_->ReadUntil("application\r\n");
  EXPECT_EQ(ReadFile(saved), image) << "the saved image differs from the one sent";
}

TEST_F(DevsimTest, CutAtABlockTakesTheTerminalAndTheLinkAway) {
  const fs::path link = directory_ / "ttyQuendralovix";
  Start({"--state", "bootloader", "--cut-at-block", "1", "--link", link.string()});
  ASSERT_EQ(fs::read_symlink(link), path_);
  StartReceiver();
  ASSERT_EQ(SendFrame(Header("image.bin", 2048)), kAck);
  port_->ReadCount(1);
  // Sent without waiting for an answer, because the terminal is to vanish at this block.
  port_->Send(Frame(1, Bytes(1024, 1), 1024));
  EXPECT_TRUE(port_->HungUp()) << "the terminal was not hung up at block 1";
  EXPECT_FALSE(fs::exists(path_)) << path_ << " is still there";
  // is_symlink looks at the link itself. exists would follow it and report false for a link left
  // dangling, hiding that it was never removed.
  EXPECT_FALSE(fs::is_symlink(link)) << "the link is still there";
}

TEST_F(DevsimTest, ReenumerationComesBackUnderANewNameBehindTheLink) {
  const fs::path link = directory_ / "ttyQuendralovix";
  Start({"--state", "app", "--reenumerate", "--reboot-delay", "200", "--link", link.string()});
  port_->Send("\r!bootloader\r");
  EXPECT_TRUE(port_->HungUp()) << "the old terminal stayed during the restart";
  const std::string next = simulator_->NextPath();
  ASSERT_FALSE(next.empty()) << "no new terminal after the restart";
  EXPECT_NE(next, path_);
  EXPECT_EQ(fs::read_symlink(link), next) << "the link does not follow the new terminal";
  port_.reset();

  // Opened through the link and not through next, to show that a program that knows only the link
  // reaches the restarted device.
  HostPort again(link.string());
  ASSERT_TRUE(again.IsOpen());
  again.Send("A");
  EXPECT_EQ(Text(again.ReadCount(8)).substr(2, 5), "valid") << "the bootloader does not answer behind the link";
  simulator_->Stop();
  EXPECT_FALSE(fs::is_symlink(link)) << "the link outlived the simulator";
}

// What the device answers to a version request, in a word: its version, "bootloader",
// or "silent".
std::string VersionAnswer(HostPort& port) {
  const std::string reply = VersionReply(port);
  if (reply.empty()) return "silent";
  if (reply.find("Invalid Number") != std::string::npos || reply.find("=====") != std::string::npos) {
    return "bootloader";
  }
  std::istringstream words(reply);
  std::string word[4];
  words >> word[0] >> word[1] >> word[2] >> word[3];
  // Cuts "1.02," down to "1.02". A reply of fewer than four words gives an empty string, which
  // equals none of the expected answers.
  return word[3].substr(0, word[3].find(','));
}

TEST_F(DevsimTest, UnitsComeInTurnEachInItsStateAndWithItsVersion) {
  Start({"--state", "app", "--version", "1.02", "--stay", "1500", "--absent", "1500", "--next-unit", "bootloader:1.03",
         "--next-unit", "app:1.05"});
  // Version requests are no work on a unit: each leaves 1.5 s after it arrived.
  std::vector<std::string> seen;
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < deadline && (seen.empty() || seen.back() != "1.05")) {
    const std::string answer = VersionAnswer(*port_);
    // Records changes only, so several equal answers during one unit's stay count once and the
    // list does not depend on how many requests fit into it.
    if (seen.empty() || seen.back() != answer) seen.push_back(answer);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"1.02", "silent", "bootloader", "silent", "1.05"}));
}

TEST_F(DevsimTest, AUnitThatKeepsItsVersionRestartsAfterTheStartDelayAndLeavesAfterwards) {
  // The image's name below says V1P05, which would otherwise make the version 1.05; --keep-version
  // has to hold it at 1.02.
  Start({"--state", "bootloader", "--version", "1.02", "--keep-version", "--start-delay", "500", "--leave-after",
         "3000"});
  StartReceiver();
  const Bytes image = Pattern(1024, 5);
  ASSERT_EQ(SendFrame(Header("x_Quendralovix_FIRMWARE_V1P05.bin", image.size())), kAck);
  port_->ReadCount(1);
  ASSERT_EQ(SendFrame(Frame(1, image, 1024)), kAck);
  ASSERT_EQ(SendFrame({kEot}), kAck);
  ASSERT_EQ(SendFrame(Frame(0, Bytes(128, 0), 128)), kAck);
  port_->ReadUntil("application\r\n");

  port_->Send("3");
  const auto restart = Clock::now();
  port_->ReadUntil("\n");
  // An empty reply takes 300 ms to establish, which fits inside the start delay of 500 ms.
  EXPECT_EQ(VersionAnswer(*port_), "silent") << "the application answered during its restart";
  std::this_thread::sleep_until(restart + std::chrono::milliseconds(1000));
  EXPECT_EQ(VersionAnswer(*port_), "1.02") << "the unit did not keep its old version";
  // By 4000 ms the unit must be gone even if its 3000 ms are counted from the end of the start
  // delay, at 3500 ms.
  std::this_thread::sleep_until(restart + std::chrono::milliseconds(4000));
  EXPECT_EQ(VersionAnswer(*port_), "silent") << "the unit did not leave after its restart";
}

TEST_F(DevsimTest, WithReenumerationAUnitThatLeavesTakesItsTerminalAndTheNextComesOnANewOne) {
  const fs::path link = directory_ / "ttyLine";
  Start({"--state", "app", "--version", "1.02", "--reenumerate", "--link", link.string(), "--stay", "1000", "--absent",
         "300", "--next-unit", "app:1.05"});
  EXPECT_TRUE(port_->HungUp()) << "the terminal stayed when the unit left";
  const std::string next = simulator_->NextPath();
  ASSERT_FALSE(next.empty()) << "no new terminal for the next unit";
  EXPECT_NE(next, path_);
  EXPECT_EQ(fs::read_symlink(link), next) << "the link does not follow the next unit's terminal";
  // emplace destroys the old port, and so closes the dead terminal, before it opens the new one
  // through the link.
  port_.emplace(link.string());
  ASSERT_TRUE(port_->IsOpen());
  EXPECT_EQ(VersionAnswer(*port_), "1.05");
}

// At line rate 1029-byte blocks cannot be acknowledged faster than the line carries them.
TEST_F(DevsimTest, LineRateIsNoFasterThan230400Baud8N2) {
  Start({"--state", "bootloader", "--line-rate"});
  StartReceiver();
  ASSERT_EQ(SendFrame(Header("image.bin", 20 * 1024)), kAck);
  port_->ReadCount(1);
  const auto start = Clock::now();
  for (std::uint8_t block = 1; block <= 20; ++block) {
    ASSERT_EQ(SendFrame(Frame(block, Bytes(1024, block), 1024)), kAck) << "block " << int{block};
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // A byte takes 11 bits: a start bit, 8 data bits and 2 stop bits. That makes 20 * 1030 * 11 /
  // 230400, about 0.98 s. Only a lower bound is checked, so a slow machine cannot fail the test.
  const double lineSeconds = 20 * (1029 + 1) * 11.0 / 230400;  // each block and its ACK
  EXPECT_GE(seconds, lineSeconds * 0.99) << "20 blocks took " << seconds << " s";
}

// lrzsz's sz, an independent sender, over the terminal as its stdin and stdout.
TEST_F(DevsimTest, SzSendsAnImageThatIsSavedByteForByte) {
  if (std::system("command -v sz > /dev/null 2>&1") != 0) GTEST_SKIP() << "lrzsz's sz is not installed";
  const fs::path file = directory_ / "x_Quendralovix_FIRMWARE_V2P00.bin";
  const fs::path saved = directory_ / "saved.bin";
  const Bytes image = Pattern(40'000, 11);
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before sz reads it.
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
  Start({"--state", "bootloader", "--save", saved.string(), "--once"});
  port_->Send("1");
  port_->ReadUntil("C");
  // Closed before sz starts, so that sz alone reads the receiver's answers from the terminal.
  port_.reset();

  const std::string command = "sz --ymodem -k -q '" + file.string() + "' < " + path_ + " > " + path_;
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  // The status is 0 after a completed upload, where the refusal test expects 1 after a failed one.
  EXPECT_EQ(simulator_->ExitStatus(std::chrono::seconds(5)), 0) << "--once did not end on the completed upload";
  EXPECT_EQ(ReadFile(saved), image) << "the saved image differs from the file sz sent";
}

}  // namespace
