// Identification of the device by its answer to "\r?version\r": which firmware
// answered, the version it reports, the texts the user sees and the time it takes.

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "Rig.h"
#include "app/Catalogue.h"
#include "device/Identify.h"
#include "resource.h"
#include "serial/PortOperations.h"

namespace {

using namespace afx;

using namespace std::string_literals;

constexpr const char* kPath = "/dev/fake0";

// The connection message: the device name, a space, text entry 10.
std::string ConnectedMessage() {
  return "Quendralovix " + Text(kTextFoundOnPort);
}

// Puts a fake serial port behind IdentifyDevice. SetUp registers the node but leaves it closed, so
// a test that wants a connection calls OpenPort first and then scripts the device with
// AnswerVersionWith.
class IdentifyTest : public fakes::RigTest {
 protected:
  void SetUp() override {
    // No expected version in these tests is -1.0, so a run that forgets to write the version shows
    // up.
    g_dDeviceVersion = -1.0;
    serial.AddNode(kPath);
  }

  // IdentifyDevice takes no port argument; it works on the global handle that is set here.
  void OpenPort() { g_hComPort.Set(serial.Open(kPath).port); }

  // The device answers each "\r?version\r" with the next reply; an empty reply, or
  // none left, is silence.
  void AnswerVersionWith(std::vector<std::string> replies) {
    // Replaces the whole queue, so replies left over from an earlier run in the same test are
    // dropped.
    pending_ = std::deque<std::string>(replies.begin(), replies.end());
    // The callback captures the fixture and reads pending_ at the time of each write, so a later
    // call can refill the queue.
    serial.SetPeer([this](fakes::FakeSerialPort& port, const std::vector<std::uint8_t>& written) {
      // The whole write must equal the command. The lone CR sent ahead of it therefore uses up no
      // reply.
      if (std::string(written.begin(), written.end()) != kCmdVersion || pending_.empty()) return;
      const std::string reply = pending_.front();
      // Taken off the queue before the test for emptiness, so an empty string costs one attempt
      // and the next request gets the following reply.
      pending_.pop_front();
      if (!reply.empty()) port.Send(reply);
    });
  }

  int VersionRequests() const {
    int count = 0;
    // The comparison adds 0 or 1; writes of the lone CR are not counted.
    for (const auto& w : serial.LastPort()->Writes()) count += std::string(w.begin(), w.end()) == kCmdVersion;
    return count;
  }

 private:
  std::deque<std::string> pending_;
};

// One scripted conversation and the state it must leave behind. Result 1 goes with device type 1
// (the application, mode 2) or 0 (the bootloader, mode 1); result 0 goes with type 2, an untouched
// mode and version 0.0.
struct ReplyCase {
  const char* name;
  std::vector<std::string> replies;  // one per "\r?version\r"
  int result;
  std::int32_t deviceType;
  std::uint8_t programMode;  // 5 stands for "unchanged" (the value the test starts with)
  double version;
  // The search stops at the first recognised reply, so a good answer in the fifth place gives 5,
  // as silence does.
  int attempts;
  int status;  // catalogue entry left in the status line
};
void PrintTo(const ReplyCase& c, std::ostream* os) {
  *os << c.name;
}

// Differs from the modes 1 and 2 that a recognised reply sets, so a failed search that wrote the
// mode would be noticed.
constexpr std::uint8_t kUnchangedMode = 5;

class IdentifyReplyTest : public IdentifyTest, public testing::WithParamInterface<ReplyCase> {};

TEST_P(IdentifyReplyTest, RecognisesTheDeviceByItsReply) {
  const auto& c = GetParam();
  g_nProgramMode = kUnchangedMode;
  OpenPort();
  AnswerVersionWith(c.replies);

  EXPECT_EQ(IdentifyDevice(dlg), c.result);

  EXPECT_EQ(g_nDeviceType, c.deviceType) << "device type";
  EXPECT_EQ(g_nProgramMode, c.programMode) << "program mode";
  EXPECT_DOUBLE_EQ(g_dDeviceVersion, c.version) << "version from the fourth word";
  EXPECT_EQ(VersionRequests(), c.attempts) << "\"\\r?version\\r\" sent this often";
  EXPECT_EQ(window->Control(IDC_STATUS).text, Text(c.status));
  // An assertion rather than an expectation, because the next line indexes the first box.
  ASSERT_EQ(window->MessageBoxes().size(), 1u);
  const auto box = window->MessageBoxes()[0];
  if (c.result == 1) {
    EXPECT_EQ(box.text, ConnectedMessage());
    EXPECT_EQ(box.caption, Text(kTextConnectedCaption));
    EXPECT_EQ(box.type, static_cast<UINT>(MB_ICONINFORMATION));
  } else {
    EXPECT_EQ(box.text, Text(kTextNotFound));
    EXPECT_EQ(box.caption, Text(kTextError));
    EXPECT_EQ(box.type, static_cast<UINT>(MB_ICONERROR));
  }
  // The port stays open whatever the outcome.
  EXPECT_TRUE(IsComPortOpen());
}

// Longer than the 63 bytes that one read takes, so as a prefix it pushes the device name out of
// sight.
const std::string kLongTail(100, 'x');

// Several rows sit on a limit. The fourth word "1.02,build-7-abc" has 16 characters and gives 0.0,
// while "1.02,build-7-ab" has 15 and gives 1.02. In the row for the first 63 bytes, 43 come before
// the tail, so 20 of its characters are still read. The s suffix keeps the bytes after an embedded
// NUL, which a plain literal would lose.
INSTANTIATE_TEST_SUITE_P(
    Replies, IdentifyReplyTest,
    testing::Values(
        ReplyCase{"ApplicationWithVersionBeforeAComma",
                  {"Quendralovix Korvane firmware 1.02,build 7\r\n"},
                  1,
                  1,
                  2,
                  1.02,
                  1,
                  kTextFound},
        ReplyCase{"BootloaderSaysInvalidNumber", {"\r\nInvalid Number\r\n"}, 1, 0, 1, 0.0, 1, kTextSearching},
        ReplyCase{"BothWordsCountAsTheApplication", {"Invalid Number Quendralovix 2.5 x"}, 1, 1, 2, 2.5, 1, kTextFound},
        ReplyCase{"NameIsCaseSensitive",
                  {"QUENDRALOVIX a b 1.0", "quendralovix a b 1.0", "invalid number", "INVALID NUMBER", "Quendralovi"},
                  0,
                  2,
                  kUnchangedMode,
                  0.0,
                  5,
                  kTextCanceled},
        ReplyCase{"FourCharactersAreIgnored",
                  {"Quen", "Quen", "Quen", "Quen", "Quen"},
                  0,
                  2,
                  kUnchangedMode,
                  0.0,
                  5,
                  kTextCanceled},
        ReplyCase{"GarbageFourTimesThenGoodInTheFifth",
                  {"xyzzy plugh", "#####", "\x01\x02\x03\x04\x05\x06", "12345 67890 a 9.9", "Quendralovix K fw 3.1"},
                  1,
                  1,
                  2,
                  3.1,
                  5,
                  kTextFound},
        ReplyCase{"SixteenCharacterFourthWordGivesNoVersion",
                  {"Quendralovix Korvane firmware 1.02,build-7-abc"},
                  1,
                  1,
                  2,
                  0.0,
                  1,
                  kTextFound},
        ReplyCase{"FifteenCharacterFourthWordStillCounts",
                  {"Quendralovix Korvane firmware 1.02,build-7-ab"},
                  1,
                  1,
                  2,
                  1.02,
                  1,
                  kTextFound},
        ReplyCase{"FewerThanFourWordsGiveNoVersion", {"Quendralovix 1.02"}, 1, 1, 2, 0.0, 1, kTextFound},
        ReplyCase{"SilentDevice", {}, 0, 2, kUnchangedMode, 0.0, 5, kTextCanceled},
        ReplyCase{"NulAmongTheFirstFiveBytesIsNoReply",
                  {"Quen\0dralovix a b 1.0"s, "Quen\0dralovix a b 1.0"s, "\0Quendralovix"s, "Quen\0"s, "Q\0\0\0\0\0"s},
                  0,
                  2,
                  kUnchangedMode,
                  0.0,
                  5,
                  kTextCanceled},
        ReplyCase{"TextEndsAtTheFirstNul", {"Invalid Number\0Quendralovix a b 4.5"s}, 1, 0, 1, 0.0, 1, kTextSearching},
        ReplyCase{"OnlyTheFirst63BytesAreRead",
                  {"Quendralovix Korvane firmware 1.02,build 7 " + kLongTail},
                  1,
                  1,
                  2,
                  1.02,
                  1,
                  kTextFound},
        ReplyCase{"NameBeyondThe63rdByteIsNotSeen",
                  {kLongTail + "Quendralovix", kLongTail + "Quendralovix", kLongTail + "Quendralovix",
                   kLongTail + "Quendralovix", kLongTail + "Quendralovix"},
                  0,
                  2,
                  kUnchangedMode,
                  0.0,
                  5,
                  kTextCanceled}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(IdentifyTest, SilentDeviceEndsAfterFiveFullTimeouts) {
  OpenPort();
  AnswerVersionWith({});
  // Drops what opening the port recorded, so that the first trace line belongs to the search.
  trace.Clear();

  EXPECT_EQ(IdentifyDevice(dlg), 0);

  // Five attempts of 10 + 100 ms of pauses and one 2500 ms read that stays empty.
  EXPECT_EQ(clock.NowMs(), 5u * (10 + 100 + 2500));
  // Counts the pauses alone, 550 ms; the other 12500 ms of the total are the five reads.
  EXPECT_EQ(clock.SleptMs(), 5u * (10 + 100));
  // The long write is "\r?version\r" in hexadecimal. The 2500 ms read has no line of its own in
  // this list.
  const std::vector<std::string> firstAttempt = {
      "text 1006 Searching Quendralovix...",
      "write 0D",  // a lone CR, no pause after it
      "purge input",
      "sleep 10",
      "write 0D 3F 76 65 72 73 69 6F 6E 0D",
      "sleep 100",
      "purge input",
  };
  const auto lines = trace.Lines();
  // Guards the iterator range below and the access to the last two lines.
  ASSERT_GE(lines.size(), firstAttempt.size());
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(firstAttempt.size())),
            firstAttempt);
  // The error box comes before the status text that ends the search.
  EXPECT_EQ(lines.back(), "text 1006 Programming canceled.");
  EXPECT_EQ(lines[lines.size() - 2], "box Error: Quendralovix not found!");
}

TEST_F(IdentifyTest, ClosedPortSendsAndReadsNothing) {
  // Values an earlier identification could have left: the mode must survive this failed run, the
  // version must not.
  g_nProgramMode = 2;
  g_dDeviceVersion = 7.0;

  EXPECT_EQ(IdentifyDevice(dlg), 0);

  // Asks the trace rather than VersionRequests, since this test opens no port whose writes could
  // be counted.
  EXPECT_EQ(trace.Lines("write").size(), 0u);
  EXPECT_EQ(clock.NowMs(), 5u * (10 + 100)) << "no read time-outs on a closed port";
  EXPECT_EQ(g_nDeviceType, 2);
  EXPECT_EQ(g_nProgramMode, 2) << "the last successful identification stands";
  EXPECT_EQ(g_dDeviceVersion, 0.0) << "the version is written on every run";
}

TEST_F(IdentifyTest, LeftoverOfALongReplyIsPurgedBeforeTheNextCommand) {
  OpenPort();
  // The family name would be in the unread rest; the second attempt must not see it.
  AnswerVersionWith({std::string(63, '-') + "Quendralovix", "Invalid Number"});

  EXPECT_EQ(IdentifyDevice(dlg), 1);
  EXPECT_EQ(g_nDeviceType, 0);
  EXPECT_EQ(VersionRequests(), 2);
}

// Whatever bytes come back, NUL and bytes above 0x7F included, identification ends
// with one box and a result that matches the device type (run under ASan in CI).
TEST_F(IdentifyTest, AnyReplyBytesAreHandledSafely) {
  OpenPort();
  // A fixed seed, with plain remainders instead of a library distribution, gives the same replies
  // in each test run, so a failing run number can be reproduced.
  std::mt19937 random(4711);
  for (int run = 0; run < 200; ++run) {
    std::vector<std::string> replies;
    for (int attempt = 0; attempt < 5; ++attempt) {
      // Lengths run from 0 to 99: silence, replies below the five-character minimum and replies
      // beyond the 63-byte read all occur.
      std::string reply(random() % 100, '\0');
      for (auto& c : reply) c = static_cast<char>(random() % 4 == 0 ? 0 : random() % 256);
      // About one reply in eight gets a known name at a random place, the end included, so it may
      // be cut by a NUL or lie past the read limit. Even runs insert the application's, odd runs
      // the bootloader's.
      if (random() % 8 == 0)
        reply.insert(random() % (reply.size() + 1), run % 2 == 0 ? "Quendralovix" : "Invalid Number");
      replies.push_back(reply);
    }
    AnswerVersionWith(replies);
    // Boxes pile up over the 200 runs, so each run is judged by the increase.
    const auto boxesBefore = window->MessageBoxes().size();

    const int result = IdentifyDevice(dlg);

    // The outcome of random bytes is not predicted; the return value just has to agree with the
    // device type.
    EXPECT_EQ(result, g_nDeviceType == 2 ? 0 : 1) << "run " << run;
    EXPECT_EQ(window->MessageBoxes().size(), boxesBefore + 1) << "run " << run;
  }
}

struct VersionCase {
  const char* name;
  std::string reply;
  double version;
};
void PrintTo(const VersionCase& c, std::ostream* os) {
  *os << c.name;
}

class VersionFromReplyTest : public testing::TestWithParam<VersionCase> {};

// Calls the parser directly, without port or window, so number formats can be tried apart from the
// 63-byte limit and the retries.
TEST_P(VersionFromReplyTest, ReadsTheFourthWord) {
  const auto& c = GetParam();
  EXPECT_DOUBLE_EQ(VersionFromReply(c.reply), c.version) << "reply \"" << c.reply << "\"";
}

// The number is the longest valid prefix of the fourth word: "1.5beta" gives 1.5 and "0x10" stops
// at the x with 0. Values outside the range of double give 0.0 in both directions. The last
// literal is split because "\xA0b" would be read as one longer escape; its byte A0 belongs to the
// first word, which makes 2.0 the fourth. Taken as a space, it would make "d" the fourth word and
// the result 0.0.
INSTANTIATE_TEST_SUITE_P(
    Words, VersionFromReplyTest,
    testing::Values(VersionCase{"NumberBeforeTheComma", "Quendralovix Korvane firmware 1.02,build 7", 1.02},
                    VersionCase{"PlainNumber", "a b c 12.5", 12.5},
                    VersionCase{"AnyWhiteSpaceSeparates", "\r\n a\tb\vc\f 2.25\r\n", 2.25},
                    VersionCase{"LeadingCommaGivesZero", "a b c ,1.5", 0.0},
                    VersionCase{"DecimalCommaEndsTheNumber", "a b c 1,5", 1.0},
                    VersionCase{"WordThatIsNoNumber", "a b c v1.02", 0.0},
                    VersionCase{"NumberPrefixOfAWord", "a b c 1.5beta", 1.5}, VersionCase{"Signs", "a b c -3.5", -3.5},
                    VersionCase{"PlusSign", "a b c +2", 2.0}, VersionCase{"DoubleSignIsNoNumber", "a b c +-2", 0.0},
                    VersionCase{"NoLeadingDigit", "a b c .5", 0.5}, VersionCase{"Exponent", "a b c 1e2", 100.0},
                    VersionCase{"HexadecimalIsNoVersion", "a b c 0x10", 0.0},
                    VersionCase{"HexPrefixAlone", "a b c 0x", 0.0}, VersionCase{"TooSmall", "a b c 1e-999", 0.0},
                    VersionCase{"TooLarge", "a b c 1e999", 0.0},
                    VersionCase{"LongWordAmongTheFirstThree", "abcdefghijklmnop b c 1.0", 0.0},
                    VersionCase{"LongWordAfterTheFourth", "a b c 1.5 abcdefghijklmnopqrstuvwxyz", 1.5},
                    VersionCase{"ThreeWords", "a b c", 0.0}, VersionCase{"Empty", "", 0.0},
                    VersionCase{"HighBytesAreNoSpace",
                                "a\xA0"
                                "b c d 2.0",
                                2.0}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST(VersionFromReplyLocale, PointIsTheDecimalSeparatorWhateverTheLocale) {
  // POSIX names, and the Windows C runtime's.
  if (std::setlocale(LC_NUMERIC, "de_DE.utf8") == nullptr && std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr &&
      std::setlocale(LC_NUMERIC, "German_Germany.1252") == nullptr) {
    GTEST_SKIP() << "no German locale installed";
  }
  const double version = VersionFromReply("Quendralovix Korvane firmware 1.02,build 7");
  // Set back before the check; "C" is the locale a program starts with.
  std::setlocale(LC_NUMERIC, "C");
  EXPECT_DOUBLE_EQ(version, 1.02);
}

// The reply rule the identification shares with the line's quiet asking.
TEST(VersionReplyRule, TheApplicationsNameWinsAndFewerThanFiveCharactersAreNoReply) {
  struct Case {
    const char* name;
    std::string reply;
    std::int32_t type;
    double version;
  };
  // Type and version are read independently: the noise row has no known name and still yields 1.5.
  // The explicit length 15 keeps the bytes after the NUL in the input, so the test shows that the
  // reply is cut to "Inva", four characters and thus no reply.
  const Case cases[] = {
      {"the application", "Quendralovix Korvane firmware 1.05,build 7\r\n", kTypeApplication, 1.05},
      {"the bootloader", "Invalid Number\r\n", kTypeBootloader, 0.0},
      {"both names: the application", "Invalid Number Quendralovix 2.5\r\n", kTypeApplication, 2.5},
      {"four characters", "Quen", kTypeNone, 0.0},
      {"the reply ends at a NUL", std::string("Inva\0lid Number", 15), kTypeNone, 0.0},
      {"noise, its version read all the same", "xx yy zz 1.5", kTypeNone, 1.5},
  };
  for (const Case& c : cases) {
    const VersionReply read = ReadVersionReply(c.reply);
    EXPECT_EQ(read.type, c.type) << c.name;
    EXPECT_DOUBLE_EQ(read.version, c.version) << c.name;
  }
}

}  // namespace
