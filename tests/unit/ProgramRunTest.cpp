// The two programming procedures against a scripted device in virtual time: the
// bytes and pauses of the switch into the bootloader, the menu wake-up, the restart
// burst, the hand-over to the upload, the completion and every failure ending.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FakeQuendralovix.h"
#include "Rig.h"
#include "TempDir.h"
#include "app/Catalogue.h"
#include "firmware/Ymodem.h"
#include "resource.h"
#include "serial/PortNumbering.h"
#include "serial/PortOperations.h"
#include "worker/KorvaneThread.h"

namespace {

using namespace afx;

namespace fs = std::filesystem;
using Procedure = int (CKorvaneThread::*)();

// The scripted device answers behind kPath. Nothing opens kOtherPath: it is a second node, so that
// a refilled port list has an entry to be recognised by.
constexpr const char* kPath = "/dev/fake0";
constexpr const char* kOtherPath = "/dev/ttyOther";
constexpr const char* kFileName = "x_Quendralovix_FIRMWARE_V1P05.bin";

// The trace shows a write call as one line of hex bytes, so these lines match just when the whole
// command, with the 0D at both ends, goes out in a single call.
const std::string kWriteVersion = "write 0D 3F 76 65 72 73 69 6F 6E 0D";
const std::string kWriteBootloader = "write 0D 21 62 6F 6F 74 6C 6F 61 64 65 72 0D";
const std::string kOpen = std::string("open ") + kPath;
const std::string kClose = std::string("close ") + kPath;

// Consecutive equal lines as one, "line x<count>", so that a burst reads as one step.
std::vector<std::string> Compressed(const std::vector<std::string>& lines) {
  // 512 neighbouring "write 15" lines become "write 15 x512", while a line that stands alone keeps
  // its text. Expected lists are compared with this form, so they must be written compressed too:
  // two equal lines meeting where two parts are joined would never match.
  std::vector<std::string> out;
  for (std::size_t i = 0; i < lines.size();) {
    std::size_t j = i;
    while (j < lines.size() && lines[j] == lines[i]) ++j;
    // j - i is the length of the run of equal lines. It is at least 1, because lines[i] equals
    // itself, so the outer loop moves on each time.
    out.push_back(j - i == 1 ? lines[i] : lines[i] + " x" + std::to_string(j - i));
    i = j;
  }
  return out;
}

std::vector<std::string> Concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The port closed with its full sequence, then the 9 s reboot and the reconnection.
const std::vector<std::string> kRebootSteps = {"sleep 1000", "purge all", "sleep 10",  kClose,     "sleep 200",
                                               "sleep 9000", kOpen,       "purge all", "sleep 500"};

// Built from kWriteBootloader and kRebootSteps while the program starts. Objects in one source
// file are initialised in the order of their definitions, so this one has to stay below both. Its
// pauses add up to 11,230 ms, of which 10,710 ms belong to the reboot.
const std::vector<std::string> kRestartSteps = Concat(
    {{"write 0D", "sleep 10", "write 15 x512", "sleep 10", "write 0D", "sleep 500", kWriteBootloader}, kRebootSteps});

// A silent menu: "A", the read that waits out its time-out, the purge.
const std::vector<std::string> kUnansweredWake = {"write 41", "sleep 100", "purge input", "sleep 10"};

const std::vector<std::string> kPreparation = {kOpen,         "purge all", "text 1006 Preparing programming...",
                                               "range 0 0",   "pos 0",     "show 1005",
                                               "enable 1005", "sleep 1"};

// Each test calls Connect with the device's options, runs one procedure of worker on the test's
// own thread unless it starts another, and then judges the run by the trace, the bytes written,
// the window's controls and the device's own record.
class ProgramRunTest : public fakes::RigTest {
 protected:
  void SetUp() override {
    serial.AddNode(kPath);
    serial.AddNode(kOtherPath);
    // The procedures find the port by its number, so the path gets one here. Zero would mean that
    // no number was given, and the run could not reach the device.
    g_nComPort = PortNumbers().NumberFor({kPath, "", ""});
    ASSERT_NE(g_nComPort, 0);

    // The window as the start sequence leaves it.
    window->EnableItem(IDC_COMPORT, false);
    // Several tests look for a change from this state: a success enables both controls again and
    // hides the progress bar, while a lost port gives back the port list but not START.
    window->EnableItem(IDC_START, false);
    window->ShowItem(IDC_PROGRESS, SW_SHOWNORMAL);
    worker.m_pDlg = &dlg;

    dir = fakes::MakeTempDir("korvane-run");
    // 2500 bytes need both block sizes: two blocks of 1024 take 2048 bytes, and the remaining 452
    // take four of 128. That makes 2560 bytes sent, the last 60 of them filling.
    image.resize(2500);
    // i * 7 alone repeats every 256 bytes, so i / 256 is added to tell the pages apart: byte 0 is
    // 0, byte 256 is 1 and byte 1024 is 4. A block that is lost, repeated or swapped therefore
    // changes the received image.
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    g_strFirmwarePath = (dir / kFileName).string();
    g_strFirmwareFileName = kFileName;
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a procedure reads it.
    std::ofstream(g_strFirmwarePath, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    // Drops the lines that the set-up itself caused, so that a trace begins with the procedure's
    // own first step, the opening of the port.
    trace.Clear();
  }
  void TearDown() override {
    // With an error code remove_all reports a failure instead of throwing, so a directory that
    // cannot be removed does not fail the test.
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }

  void Connect(fakes::QuendralovixOptions options) {
    // The fixture keeps the device, so that it lasts through the whole run and can be asked
    // afterwards what it received.
    device = std::make_unique<fakes::FakeQuendralovix>(std::move(options));
    serial.SetPeer(device->Script());
  }

  // Every write call on every port opened during the run, in order.
  std::vector<std::vector<std::uint8_t>> AllWrites() const {
    std::vector<std::vector<std::uint8_t>> all;
    for (const auto& port : serial.Ports()) {
      // One entry stands for one write call, not one byte. A procedure that reconnects has written
      // to more than one port, and the earlier port's calls come first.
      const auto writes = port->Writes();
      all.insert(all.end(), writes.begin(), writes.end());
    }
    return all;
  }

  // Counts the calls whose whole content equals bytes. {'A'} finds an "A" sent alone, not one
  // inside a longer write.
  int CountWrites(const std::vector<std::uint8_t>& bytes) const {
    const auto all = AllWrites();
    return static_cast<int>(std::count(all.begin(), all.end(), bytes));
  }

  // The trace from its start up to (not including) the first line equal to end.
  std::vector<std::string> TraceUntil(const std::string& end) const {
    // If end never occurs, find returns the end of the lines and the whole trace comes back, so a
    // comparison fails with everything that happened on show.
    const auto lines = trace.Lines();
    return Compressed({lines.begin(), std::find(lines.begin(), lines.end(), end)});
  }

  // The trace after the last line equal to from.
  std::vector<std::string> TraceAfterLast(const std::string& from) const {
    const auto lines = trace.Lines();
    // The search runs backwards, and base() of a reverse iterator points one element further on,
    // so the result starts after the match. Without a match it is the whole trace. Taking the last
    // match matters for a line that may be sent again, such as an EOT.
    const auto last = std::find(lines.rbegin(), lines.rend(), from);
    return Compressed({last.base(), lines.end()});
  }

  CKorvaneThread worker;
  fs::path dir;
  std::vector<std::uint8_t> image;
  std::unique_ptr<fakes::FakeQuendralovix> device;
};

struct SuccessCase {
  const char* name;
  Procedure procedure;
  // Has to fit the procedure: one expects a running application that it must switch over, the
  // other a bootloader that already waits at its menu.
  bool startInBootloader;
  std::vector<std::string> untilUpload;  // up to the first menu choice "1"
  std::vector<std::string> afterEot;     // after the transfer's last EOT
};
// GoogleTest finds this by the argument's namespace and prints the case's name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const SuccessCase& c, std::ostream* os) {
  *os << c.name;
}

// The order matters: the window is put back and the status set before the box, since a message box
// holds up the procedure until it is answered.
const std::vector<std::string> kSuccessEnding = {"pos 0",
                                                 "hide 1005",
                                                 "disable 1005",
                                                 "sleep 1",
                                                 "enable 1001",
                                                 "enable 1004",
                                                 "text 1006 Programming completed.",
                                                 "box Firmware programming completed: " + Text(kTextSuccess)};

// Starts with the one "A" that a working menu needs and stops just before the menu choice "1",
// where TraceUntil cuts the trace.
const std::vector<std::string> kHandOver = {"write 41",
                                            "sleep 100",
                                            "purge input",
                                            "sleep 10",
                                            "purge input",
                                            "sleep 10",
                                            "text 1006 Programming running...",
                                            "purge input",
                                            "sleep 10"};

class ProgramRunSuccessTest : public ProgramRunTest, public testing::WithParamInterface<SuccessCase> {};

TEST_P(ProgramRunSuccessTest, ProgramsTheDeviceAndStartsItsApplication) {
  const auto& c = GetParam();
  fakes::QuendralovixOptions options;
  options.startInBootloader = c.startInBootloader;
  Connect(options);
  // An abort asked for meanwhile does not stop a procedure.
  g_nRunState = kRunFailed;

  // The window and the port as they are while the box shows. Looking after the run could not tell
  // whether they were set before the box or only after it.
  struct AtBox {
    bool portOpen, startEnabled, comboEnabled, progressVisible;
    std::string status;
  };
  std::vector<AtBox> atBox;
  // The handler runs inside the procedure, at the moment of the box, and fills atBox by reference.
  // The size check further down proves that it ran exactly once.
  window->OnMessageBox([&](const fakes::MessageBoxRecord&) {
    atBox.push_back({IsComPortOpen(), window->Control(IDC_START).enabled, window->Control(IDC_COMPORT).enabled,
                     window->Control(IDC_PROGRESS).visible, window->Control(IDC_STATUS).text});
  });

  EXPECT_EQ((worker.*c.procedure)(), 1);

  // The run began with kRunFailed, so this also shows that the procedure sets the final state
  // itself.
  EXPECT_EQ(g_nRunState, kRunCompleted);
  // The blocks carry 2560 bytes for an image of 2500, so equality also means that the 60 filling
  // bytes were not taken as part of the image.
  EXPECT_EQ(device->Image(), image) << "the bootloader received another image than the file";
  // The device gets the bare file name, without the temporary directory in front of it.
  EXPECT_EQ(device->FileName(), kFileName);
  EXPECT_EQ(device->ApplicationStarts(), 1) << "menu choice \"3\" was not given once";
  EXPECT_EQ(AllWrites().back(), std::vector<std::uint8_t>{'3'}) << "\"3\" is not the last byte sent";
  EXPECT_EQ(TraceUntil("write 31"), c.untilUpload);
  EXPECT_EQ(TraceAfterLast("write 04"), c.afterEot);

  ASSERT_EQ(window->MessageBoxes().size(), 1u);
  EXPECT_EQ(window->MessageBoxes()[0].type, static_cast<UINT>(MB_ICONINFORMATION));
  ASSERT_EQ(atBox.size(), 1u);
  EXPECT_FALSE(atBox[0].portOpen) << "the port is still open while the success box shows";
  EXPECT_TRUE(atBox[0].startEnabled) << "START is not enabled while the success box shows";
  EXPECT_TRUE(atBox[0].comboEnabled);
  EXPECT_FALSE(atBox[0].progressVisible);
  EXPECT_EQ(atBox[0].status, Text(kTextDone));
}

// From the application, the listed pauses before the first "1" add up to 12,971 ms, most of it the
// reboot; from the bootloader there is no command and no reconnection. The endings differ too: the
// first sends "3" and then waits 500 ms, the second waits first and then purges twice. Both are
// exact, so a changed pause fails here.
INSTANTIATE_TEST_SUITE_P(
    Procedures, ProgramRunSuccessTest,
    testing::Values(SuccessCase{"FromApplication", &CKorvaneThread::ProgramFromApplication, false,
                                Concat({kPreparation,
                                        {"sleep 2000", "purge all", "sleep 10", "write 0D", "sleep 10", kWriteVersion,
                                         "sleep 100", "write 0D", "sleep 10", kWriteBootloader},
                                        kRebootSteps,
                                        kHandOver}),
                                Concat({{"write 33", "sleep 500", "purge all", "sleep 10", kClose, "sleep 200"},
                                        kSuccessEnding})},
                    SuccessCase{"FromBootloader", &CKorvaneThread::ProgramFromBootloader, true,
                                Concat({kPreparation, {"purge all", "sleep 10"}, kHandOver}),
                                Concat({{"sleep 500", "write 33", "sleep 10", "purge all", "sleep 10", "purge all",
                                         "sleep 10", kClose, "sleep 200"},
                                        kSuccessEnding})}),
    [](const auto& tc) { return std::string(tc.param.name); });

struct MenuCase {
  const char* name;
  // A std::string rather than a C string, because an answer may contain zero bytes.
  std::string answer;  // to "A"
  bool recognised;
};
void PrintTo(const MenuCase& c, std::ostream* os) {
  *os << c.name;
}

// The bootloader answers "A" and never the menu choice "1", so a recognised menu ends
// in a failed upload (entry 32) after one "A", an unrecognised one in entry 29 after five.
class MenuAnswerTest : public ProgramRunTest, public testing::WithParamInterface<MenuCase> {};

TEST_P(MenuAnswerTest, RecognisesTheMenuByBytesTwoToSix) {
  const auto& c = GetParam();
  fakes::QuendralovixOptions options;
  options.startInBootloader = true;
  options.menu = c.answer;
  // No menu choice gets an answer, so a recognised menu shows itself by the "1" that follows it
  // and by a different error text, without a whole upload.
  options.answeredChoices = 0;
  Connect(options);

  EXPECT_EQ(worker.ProgramFromBootloader(), 0);

  EXPECT_EQ(CountWrites({'A'}), c.recognised ? 1 : 5) << "\"A\" sent this often";
  EXPECT_EQ(CountWrites({'1'}), c.recognised ? 1 : 0) << "menu choice \"1\" sent this often";
  ASSERT_EQ(window->MessageBoxes().size(), 1u);
  EXPECT_EQ(window->MessageBoxes()[0].text, Text(c.recognised ? kTextProgrammingFailed : kTextBootloaderFailed));

  // Eight bytes end the read at once; a shorter answer costs one read time-out.
  const auto events = trace.Events();
  // If "A" was never sent, wake is the end, the next search starts there and finds nothing, and
  // the assertion stops the test before either iterator is read.
  const auto wake = std::find_if(events.begin(), events.end(), [](const auto& e) { return e.what == "write 41"; });
  const auto purge = std::find_if(wake, events.end(), [](const auto& e) { return e.what == "purge input"; });
  ASSERT_NE(purge, events.end());
  // 100 ms is the pause after "A". A short answer adds the read's 2500 ms, which makes 2600. The
  // seven-byte answer takes that long and is still recognised.
  EXPECT_EQ(purge->timeMs - wake->timeMs, c.answer.size() >= 8 ? 100u : 2600u);
}

using namespace std::string_literals;

// Bytes count from zero: in "Invalid Number" bytes two to six are "valid", in " valid  " they are
// "alid ", and after a line break they are "Inval". The s suffix keeps the zero bytes, where a
// plain literal would end at the first. The 0x15 bytes stand in a literal of their own because C
// is a hex digit and would be drawn into the escape.
INSTANTIATE_TEST_SUITE_P(
    Answers, MenuAnswerTest,
    testing::Values(MenuCase{"MenuFrameLine", "\r\n=====\r\n", true},
                    MenuCase{"FrameLineWhateverBytesZeroOneAndSeven", "\xFF\0=====\0"s, true},
                    MenuCase{"LongMenu", "\r\n==============================\r\n 1: Upload\r\n", true},
                    MenuCase{"InvalidNumber", "Invalid Number\r\n", true},
                    MenuCase{"ReceiverAskingForCrc", "CCCCCCCC", true},
                    MenuCase{"SevenBytesAreEnough",
                             "\x15\x15"
                             "CCCCC",
                             true},
                    MenuCase{"FourEqualsAndADash", "\r\n====-\r\n", false},
                    MenuCase{"ValidOneByteEarly", " valid  ", false}, MenuCase{"MixedAnswer", "\r\n==CCC\r\n", false},
                    MenuCase{"SixBytesAreTooFew", "\r\n====", false},
                    MenuCase{"InvalidWithAPrefix", "\r\nInvalid Number\r\n", false}, MenuCase{"Silence", "", false}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(ProgramRunTest, FromBootloaderWithASilentMenuGivesUpAfterFiveWakeUps) {
  fakes::QuendralovixOptions options;
  options.startInBootloader = true;
  options.menu = "";
  Connect(options);

  EXPECT_EQ(worker.ProgramFromBootloader(), 0);

  EXPECT_EQ(g_nRunState, kRunFailed);
  EXPECT_EQ(AllWrites(), std::vector<std::vector<std::uint8_t>>(5, {'A'})) << "only \"A\" may be sent";
  // The read time-out leaves no line in the trace. With it, each wake-up takes 100 + 2500 + 10 ms,
  // so the five take 13,050 ms of virtual time.
  EXPECT_EQ(TraceUntil("box Error: " + Text(kTextBootloaderFailed)), Concat({kPreparation,
                                                                             {"purge all", "sleep 10"},
                                                                             kUnansweredWake,
                                                                             kUnansweredWake,
                                                                             kUnansweredWake,
                                                                             kUnansweredWake,
                                                                             kUnansweredWake}));
  ASSERT_EQ(window->MessageBoxes().size(), 1u);
  EXPECT_EQ(window->MessageBoxes()[0].caption, Text(kTextError));
  EXPECT_EQ(window->MessageBoxes()[0].type, static_cast<UINT>(MB_ICONERROR));
  EXPECT_TRUE(IsComPortOpen()) << "the port stays open after the menu failed";
  EXPECT_TRUE(window->Control(IDC_PROGRESS).visible) << "the progress bar is left to the end of the run";
  // One open in all: this procedure does not restart the bootloader between its wake-ups, unlike
  // the one that starts from the application.
  EXPECT_EQ(serial.OpenCount(), 1);
}

TEST_F(ProgramRunTest, FromApplicationRestartsTheBootloaderAfterEveryUnrecognisedAnswer) {
  fakes::QuendralovixOptions options;
  options.menu = "";
  Connect(options);

  EXPECT_EQ(worker.ProgramFromApplication(), 0);

  EXPECT_EQ(g_nRunState, kRunFailed);
  const auto lines = trace.Lines();
  // Everything before the first "A" is the switch into the bootloader, which the success test
  // checks, so the comparison starts here.
  const auto firstWake = std::find(lines.begin(), lines.end(), "write 41");
  const auto box = std::find(firstWake, lines.end(), "box Error: " + Text(kTextBootloaderFailed));
  ASSERT_NE(box, lines.end()) << "no box with entry 29";
  std::vector<std::string> expected;
  // A restart follows the fifth wake-up as well, so the error box comes after five restarts, not
  // four.
  for (int attempt = 0; attempt < 5; ++attempt) expected = Concat({expected, kUnansweredWake, kRestartSteps});
  EXPECT_EQ(Compressed({firstWake, box}), expected);

  // Every NAK of the five bursts in a write call of its own.
  EXPECT_EQ(CountWrites({0x15}), 5 * 512);
  // CountWrites sees only calls that hold a single NAK. This loop rules out further ones hidden in
  // longer writes, so together they prove exactly 2560 NAKs.
  for (const auto& w : AllWrites()) {
    if (w.size() > 1) {
      EXPECT_EQ(std::count(w.begin(), w.end(), 0x15), 0) << "a NAK shared a write call";
    }
  }
  EXPECT_TRUE(IsComPortOpen()) << "the port stays open after the menu failed";
  EXPECT_EQ(window->MessageBoxes().size(), 1u);
}

TEST_F(ProgramRunTest, FailedUploadEndsWithTheProgrammingErrorAndTheOpenPort) {
  fakes::QuendralovixOptions options;
  options.answeredChoices = 0;
  Connect(options);

  EXPECT_EQ(worker.ProgramFromApplication(), 0);

  EXPECT_EQ(g_nRunState, kRunFailed);
  ASSERT_EQ(window->MessageBoxes().size(), 1u);
  EXPECT_EQ(window->MessageBoxes()[0].text, Text(kTextProgrammingFailed));
  EXPECT_EQ(window->MessageBoxes()[0].caption, Text(kTextError));
  EXPECT_EQ(window->MessageBoxes()[0].type, static_cast<UINT>(MB_ICONERROR));
  // "3" starts the application, which must not happen with an image that arrived incompletely.
  EXPECT_EQ(CountWrites({'3'}), 0) << "the application was started after a failed upload";
  EXPECT_TRUE(IsComPortOpen());
  // The global pointer must not be left pointing at the image once the run is over, after a
  // failure as well.
  EXPECT_EQ(g_pFirmwareImage, nullptr);
}

// A device that hangs at any step of the upload while its port stays open (power lost
// behind a USB adapter) ends the run with the programming error within about two
// minutes of its last byte.
struct HangCase {
  const char* name;
  // How many menu choices get an answer: 0 hangs at the first, 1 at the second, and 1000 is more
  // than a run asks for.
  int answeredChoices;
  std::uint64_t receiverDelayMs;
  // Counts from block 0 as frame 1: the data blocks are frames 2 to 7 and the EOT is frame 8. So 3
  // hangs after the second 1024-byte block and 7 after the last 128-byte one. The cases with 0
  // hang for another reason.
  int hangAfterFrames;
};
void PrintTo(const HangCase& c, std::ostream* os) {
  *os << c.name;
}

class DeviceHangTest : public ProgramRunTest, public testing::WithParamInterface<HangCase> {};

TEST_P(DeviceHangTest, EndsTheRunWithinTwoMinutesOfItsLastByte) {
  const auto& c = GetParam();
  fakes::QuendralovixOptions options;
  options.startInBootloader = true;
  options.answeredChoices = c.answeredChoices;
  options.receiverDelayMs = c.receiverDelayMs;
  options.hangAfterFrames = c.hangAfterFrames;
  Connect(options);

  EXPECT_EQ(worker.ProgramFromBootloader(), 0);

  ASSERT_EQ(window->MessageBoxes().size(), 1u);
  EXPECT_EQ(window->MessageBoxes()[0].text, Text(kTextProgrammingFailed));
  EXPECT_EQ(g_nRunState, kRunFailed);
  const std::uint64_t end = clock.NowMs();
  // Two minutes and 5 s of margin, in virtual time, so the test itself does not wait that long.
  EXPECT_LE(end - device->LastByteMs(end), 125'000u) << "ms from the device's last byte to the end of the run";
}

// The image goes as block 0, two 1024-byte and four 128-byte blocks, EOT and the
// closing block 0.
INSTANTIATE_TEST_SUITE_P(Steps, DeviceHangTest,
                         testing::Values(HangCase{"FirstMenuChoiceUnanswered", 0, 1000, 0},
                                         HangCase{"SecondMenuChoiceUnanswered", 1, 1000, 0},
                                         HangCase{"ReceiverNeverAsks", 1000, 1'000'000'000, 0},
                                         HangCase{"AfterBlockZero", 1000, 1000, 1},
                                         HangCase{"AfterTheSecondDataBlock", 1000, 1000, 3},
                                         HangCase{"AfterTheLastDataBlock", 1000, 1000, 7},
                                         HangCase{"AfterTheEot", 1000, 1000, 8}),
                         [](const auto& tc) { return std::string(tc.param.name); });

struct ReopenCase {
  const char* name;
  Procedure procedure;
  bool startInBootloader;
  // 0 means that even the first open fails, the one during preparation.
  int bootloaderCommandsBeforeLoss;  // the device's port stops opening after this many
  int wakeUps;                       // "A" sent before the loss
};
void PrintTo(const ReopenCase& c, std::ostream* os) {
  *os << c.name;
}

class ReopenFailureTest : public ProgramRunTest, public testing::WithParamInterface<ReopenCase> {};

TEST_P(ReopenFailureTest, EndsWithThePortClosedAndTheListRefilled) {
  const auto& c = GetParam();
  fakes::QuendralovixOptions options;
  options.startInBootloader = c.startInBootloader;
  options.menu = "";
  Connect(options);
  constexpr int kNeverAgain = 1'000'000;
  // With no command to wait for, the node has to fail before the procedure starts. The number is
  // far above the opens of one run, so it amounts to failing for good.
  if (c.bootloaderCommandsBeforeLoss == 0) serial.Node(kPath).failFirstOpens = kNeverAgain;
  int commands = 0;
  // Replaces the peer that Connect set and passes each write on to the device first, so the device
  // behaves as usual until the port is lost.
  serial.SetPeer([&](fakes::FakeSerialPort& port, const std::vector<std::uint8_t>& written) {
    device->Script()(port, written);
    // The count rises only on a write that is the whole bootloader command. Each such command is
    // followed by a close and a reopen, so losing the node here makes just that reopen fail: 1
    // hits the one after the switch, 2 the one in the first restart, after one "A".
    if (std::string(written.begin(), written.end()) == kCmdBootloader && ++commands == c.bootloaderCommandsBeforeLoss) {
      serial.Node(kPath).failFirstOpens = kNeverAgain;
    }
  });

  EXPECT_EQ((worker.*c.procedure)(), 0);

  EXPECT_EQ(g_nRunState, kRunFailed);
  EXPECT_FALSE(IsComPortOpen());
  EXPECT_EQ(serial.OpenPortCount(), 0);
  EXPECT_EQ(CountWrites({'A'}), c.wakeUps);
  EXPECT_EQ(window->Control(IDC_STATUS).text, Text(kTextConnectionError));
  ASSERT_EQ(window->MessageBoxes().size(), 1u);
  EXPECT_EQ(window->MessageBoxes()[0].text, Text(kTextCannotReconnect));
  EXPECT_EQ(window->MessageBoxes()[0].caption, Text(kTextError));
  EXPECT_EQ(window->MessageBoxes()[0].type, static_cast<UINT>(MB_ICONERROR));
  const auto items = window->Control(IDC_COMPORT).items;
  // The other node still exists, so its path in the list shows that the ports were looked up again
  // after the loss.
  EXPECT_TRUE(std::any_of(items.begin(), items.end(), [](const std::string& item) {
    return item.find(kOtherPath) != std::string::npos;
  })) << "the port list was not refilled";
  EXPECT_TRUE(window->Control(IDC_COMPORT).enabled);
  // START stays disabled although the list is usable again: no port is connected at this point.
  EXPECT_FALSE(window->Control(IDC_START).enabled);
  EXPECT_FALSE(window->Control(IDC_PROGRESS).visible);
  EXPECT_FALSE(window->Control(IDC_PROGRESS).enabled);
  EXPECT_EQ(window->Control(IDC_PROGRESS).pos, 0);
}

// The procedure from the bootloader appears once, because it opens the port only during
// preparation and has no later reopen that could fail.
INSTANTIATE_TEST_SUITE_P(
    Places, ReopenFailureTest,
    testing::Values(ReopenCase{"FromApplicationAtPreparation", &CKorvaneThread::ProgramFromApplication, false, 0, 0},
                    ReopenCase{"FromApplicationAfterTheSwitch", &CKorvaneThread::ProgramFromApplication, false, 1, 0},
                    ReopenCase{"FromApplicationAtTheFirstRestart", &CKorvaneThread::ProgramFromApplication, false, 2,
                               1},
                    ReopenCase{"FromBootloaderAtPreparation", &CKorvaneThread::ProgramFromBootloader, true, 0, 0}),
    [](const auto& tc) { return std::string(tc.param.name); });

// The window closes while the worker reopens the port after the switch into the
// bootloader, and the system's open returns only after the exit has closed the port:
// the port that the open returns is closed at once, and the device gets nothing more.
TEST_F(ProgramRunTest, ExitDuringTheReopenAfterTheSwitchLeavesNoPortOpen) {
  Connect({});
  serial.HoldOpen(2);  // the first open is the preparation's, the second the reopen
  // Neither 0 nor 1, the two results of a procedure, so a value that was never set would show.
  int result = -1;
  std::thread run([&] { result = worker.ProgramFromApplication(); });
  const bool held = serial.WaitForHeldOpen(20000);
  // Taken while the worker is held inside the open and cannot write, so the number is steady and a
  // later write stands out.
  const std::size_t writesBefore = AllWrites().size();
  // No ASSERT before the join: leaving the test with a joinable std::thread would end the whole
  // program. A missed hold is therefore remembered and asserted afterwards.
  if (held) {
    // The state changes first, then the port is closed, and only later is the open released, so
    // the worker comes back from the open to an exit already under way.
    g_nRunState = kRunClosing;
    CloseComPort();
    EXPECT_TRUE(StopForExit(0));
  }
  // Runs whether or not the hold was reached. Otherwise a worker arriving late at the open would
  // stay there and the join would never return.
  serial.ReleaseHeldOpen();
  run.join();
  ASSERT_TRUE(held) << "the worker never reopened the port after the switch";

  // result is written by the other thread and read without a lock, which the join before it makes
  // valid.
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(IsComPortOpen()) << "the reopened port was stored after the exit";
  EXPECT_EQ(serial.OpenPortCount(), 0) << "a port was left open";
  EXPECT_EQ(AllWrites().size(), writesBefore)
      << "the worker went on writing to the device; \"A\" sent " << CountWrites({'A'}) << " times";
}

}  // namespace
