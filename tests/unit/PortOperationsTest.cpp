// The shared port in virtual time: opening with its error messages, the two close
// sequences and their pauses, reopening, and reconnecting to a device that comes
// back or never does.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Rig.h"
#include "app/Catalogue.h"
#include "resource.h"
#include "run/LineTrace.h"
#include "serial/PortNumbering.h"
#include "serial/PortOperations.h"
#include "serial/Reconnect.h"

namespace {

using namespace afx;

constexpr const char* kAdapter = "/dev/ttyUSB0";
constexpr const char* kOtherAdapter = "/dev/ttyUSB1";

// Tests the free functions that share the globals g_nComPort and g_hComPort. The trace records
// opens, purges, closes, pauses and boxes in order, and time passes on the virtual clock, so
// pauses can be checked to the millisecond.
class PortOperations : public fakes::RigTest {
 protected:
  // Adds a device node and chooses it as the port.
  void Choose(const std::string& path, fakes::FakeNode node = {}) {
    // A default node opens without error. A test that wants a failure passes a prepared node or
    // changes it later through serial.Node().
    serial.AddNode(path, node);
    // The stable name goes into the numbering too, so that the number still leads to the device
    // when it returns under another path.
    g_nComPort = PortNumbers().NumberFor({path, node.stableName, node.productName});
  }
  // Returns the lines added after a mark, where the mark is the number of lines at that moment. It
  // must not exceed the present count.
  std::vector<std::string> TraceSince(std::size_t first) const {
    const std::vector<std::string> lines = trace.Lines();
    return {lines.begin() + static_cast<std::ptrdiff_t>(first), lines.end()};
  }
};

TEST_F(PortOperations, OpenConfiguresTheDeviceLineAndPurgesWithoutPause) {
  Choose(kAdapter);
  // The second argument is showErrors: 1 puts up a message box when the open fails, 0 fails
  // silently.
  ASSERT_EQ(OpenComPort(dlg, 1), 1);
  EXPECT_TRUE(IsComPortOpen());

  const platform::LineSettings line = serial.LastPort()->Settings();
  EXPECT_EQ(line.baudRate, 230400u);
  EXPECT_EQ(line.dataBits, 8);
  EXPECT_EQ(line.parity, platform::Parity::kNone);
  EXPECT_EQ(line.stopBits, 2) << "the device's line has two stop bits";
  EXPECT_FALSE(line.flowControl);
  EXPECT_FALSE(line.dtr);
  EXPECT_FALSE(line.rts);
  // The purge follows the open, so that bytes left over from before are not taken for an answer.
  EXPECT_EQ(trace.Lines(), (std::vector<std::string>{"open /dev/ttyUSB0", "purge all"}));
  EXPECT_EQ(clock.SleptMs(), 0u);
}

// Ties the reason for a failed open to the box the user sees, or to none.
struct OpenFailure {
  const char* name;
  std::optional<platform::OpenError> nodeError;  // nothing: no such node at all
  int showErrors;
  std::optional<int> textEntry;  // the box's text, if one is shown
};

void PrintTo(const OpenFailure& c, std::ostream* os) {
  *os << c.name;
}

class PortOperationsOpenFailure : public PortOperations, public ::testing::WithParamInterface<OpenFailure> {};

TEST_P(PortOperationsOpenFailure, ShowsTheMatchingTextOnlyWhenAsked) {
  const OpenFailure& c = GetParam();
  // Without an error there is no node either, and the number alone is set; the open must then fail
  // for want of a path.
  if (c.nodeError) {
    fakes::FakeNode node;
    node.error = *c.nodeError;
    Choose(kAdapter, node);
  } else {
    g_nComPort = 7;  // a number that stands for no device
  }

  EXPECT_EQ(OpenComPort(dlg, c.showErrors), 0);
  EXPECT_FALSE(IsComPortOpen());
  const auto boxes = window->MessageBoxes();
  if (!c.textEntry) {
    // The message is evaluated only when the expectation fails, which means that there is a box,
    // so front() is valid here.
    EXPECT_TRUE(boxes.empty()) << "a box was shown: " << boxes.front().text;
    EXPECT_EQ(clock.SleptMs(), 0u);
    return;
  }
  // Stops the test before boxes[0] is read from an empty list.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, Text(*c.textEntry));
  EXPECT_EQ(boxes[0].caption, Text(kTextError));
  EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_ICONERROR));
  EXPECT_EQ(clock.SleptMs(), 100u) << "100 ms after the box";
  EXPECT_EQ(trace.Lines().back(), "sleep 100") << "the pause comes after the box";
}

// A port in use has a text of its own; a missing device, any other error and a number without a
// device share one. The last two rows repeat failures with showErrors 0, where neither box nor
// pause may appear.
INSTANTIATE_TEST_SUITE_P(
    Cases, PortOperationsOpenFailure,
    ::testing::Values(OpenFailure{"PortInUseSaysSo", platform::OpenError::kInUse, 1, kTextPortInUse},
                      OpenFailure{"AbsentPortIsNotAvailable", platform::OpenError::kNoDevice, 1, kTextPortInitError},
                      OpenFailure{"OtherFailureIsNotAvailable", platform::OpenError::kOther, 1, kTextPortInitError},
                      OpenFailure{"NumberWithoutDeviceIsNotAvailable", std::nullopt, 1, kTextPortInitError},
                      OpenFailure{"PortInUseSilently", platform::OpenError::kInUse, 0, std::nullopt},
                      OpenFailure{"AbsentPortSilently", platform::OpenError::kNoDevice, 0, std::nullopt}),
    [](const ::testing::TestParamInfo<OpenFailure>& test) { return std::string(test.param.name); });

// A port that opens but does not take over the line settings.
struct LineNotTaken {
  const char* name;
  const char* path;
  // 1 if the port is used all the same, 0 if it is refused; the test also takes it as the number
  // of ports left open.
  int opened;  // OpenComPort's result
};

void PrintTo(const LineNotTaken& c, std::ostream* os) {
  *os << c.name;
}

class PortOperationsLineNotTaken : public PortOperations, public ::testing::WithParamInterface<LineNotTaken> {};

// A local driver that keeps other settings still reaches the device; a port server that
// does not acknowledge them may serve no serial port at all, and what it answered is
// what the user needs to set it right.
TEST_P(PortOperationsLineNotTaken, RefusesOnlyARemotePortWithTheServersAnswer) {
  const LineNotTaken& c = GetParam();
  fakes::FakeNode node;
  // The node itself still opens; the text is the answer to the line settings, and it must reach
  // stderr word for word.
  node.lineRefusal = "the server set the baud rate to 9600, not 230400";
  Choose(c.path, node);

  // Capturing has to begin before the open and be ended by GetCapturedStderr, which also gives
  // stderr back to later output.
  testing::internal::CaptureStderr();
  EXPECT_EQ(OpenComPort(dlg, 1), c.opened);
  const std::string errors = testing::internal::GetCapturedStderr();
  if (c.opened == 0) {
    EXPECT_EQ(errors, "korvane: cannot open the port: " + std::string(c.path) + ": " + node.lineRefusal + "\n");
  } else {
    EXPECT_EQ(errors, "");
  }
  EXPECT_EQ(IsComPortOpen(), c.opened == 1);
  EXPECT_EQ(serial.OpenPortCount(), c.opened) << "a refused port was left open";
  const auto boxes = window->MessageBoxes();
  if (c.opened == 1) {
    EXPECT_TRUE(boxes.empty());
  } else {
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, Text(kTextPortInitError));
  }
}

// Both rows use the same refusal, so the kind of path alone makes the difference.
INSTANTIATE_TEST_SUITE_P(Ports, PortOperationsLineNotTaken,
                         ::testing::Values(LineNotTaken{"LocalPortIsUsedAllTheSame", kAdapter, 1},
                                           LineNotTaken{"Rfc2217PortIsRefused", "rfc2217://device-server:4000", 0}),
                         [](const ::testing::TestParamInfo<LineNotTaken>& test) {
                           return std::string(test.param.name);
                         });

TEST_F(PortOperations, OpenClosesTheOpenPortFirstWith100Ms) {
  Choose(kAdapter);
  ASSERT_EQ(OpenComPort(dlg, 1), 1);
  // Taken before the second open, after which LastPort() gives the new port and the old one could
  // no longer be asked.
  const auto first = serial.LastPort();
  const std::size_t mark = trace.Lines().size();

  // Changes the chosen number while the old port is still open. The close must go by the open port
  // and not by the number, as the trace shows with ttyUSB0 closed before ttyUSB1 is opened.
  Choose(kOtherAdapter);
  ASSERT_EQ(OpenComPort(dlg, 1), 1);
  EXPECT_TRUE(first->IsClosed());
  EXPECT_EQ(TraceSince(mark),
            (std::vector<std::string>{"close /dev/ttyUSB0", "sleep 100", "open /dev/ttyUSB1", "purge all"}));
}

TEST_F(PortOperations, ReopenClosesTheOpenPortWithTheFullSequenceAndShowsNothing) {
  Choose(kAdapter);
  ASSERT_EQ(OpenComPort(dlg, 1), 1);
  const std::size_t mark = trace.Lines().size();

  ASSERT_EQ(ReopenComPort(), 1);
  // Reopening uses the long close, 10 ms after the purge and 200 ms after the close, where
  // OpenComPort on an open port takes the short one with 100 ms.
  EXPECT_EQ(TraceSince(mark), (std::vector<std::string>{"purge all", "sleep 10", "close /dev/ttyUSB0", "sleep 200",
                                                        "open /dev/ttyUSB0", "purge all"}));

  // The port is open at this point. ReopenComPort closes it before it tries again, so a failed
  // attempt leaves no port open at all.
  serial.Node(kAdapter).error = platform::OpenError::kInUse;
  EXPECT_EQ(ReopenComPort(), 0);
  EXPECT_FALSE(IsComPortOpen());
  EXPECT_TRUE(window->MessageBoxes().empty());
}

TEST_F(PortOperations, CloseSequencesAndTheirPauses) {
  struct Case {
    const char* name;
    // Both functions take no arguments and work on the shared port, so one pointer type serves for
    // the two.
    void (*close)();
    std::vector<std::string> steps;
  };
  const Case cases[] = {
      {"CloseComPort", CloseComPort, {"close /dev/ttyUSB0", "sleep 100"}},
      {"PurgeAndCloseComPort", PurgeAndCloseComPort, {"purge all", "sleep 10", "close /dev/ttyUSB0", "sleep 200"}},
  };
  Choose(kAdapter);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round needs a port open again. The previous close left none, so this open adds no close
    // or pause of its own.
    ASSERT_EQ(OpenComPort(dlg, 1), 1);
    std::size_t mark = trace.Lines().size();
    c.close();
    EXPECT_FALSE(IsComPortOpen());
    EXPECT_EQ(TraceSince(mark), c.steps);

    mark = trace.Lines().size();
    // The second call finds the port closed and must leave no trace, so callers may close without
    // asking first.
    c.close();
    EXPECT_EQ(TraceSince(mark), std::vector<std::string>{}) << "a closed port was closed again or paused";
  }
}

TEST_F(PortOperations, WritesAndReadsNeedAnOpenPort) {
  Choose(kAdapter);
  // With no port open the write is dropped. The count of opens further down shows that it does not
  // open the port by itself either.
  WriteComString("\r?version\r");
  const auto start = clock.NowMs();
  EXPECT_FALSE(ReadComByte().has_value());
  EXPECT_EQ(clock.NowMs(), start) << "a read on a closed port waited";
  EXPECT_EQ(serial.OpenCount(), 0);

  ASSERT_EQ(OpenComPort(dlg, 1), 1);
  const auto port = serial.LastPort();
  WriteComString("\r?version\r");
  ASSERT_EQ(port->Writes().size(), 1u) << "a command goes out in one write";
  EXPECT_EQ(port->Writes()[0], (std::vector<std::uint8_t>{'\r', '?', 'v', 'e', 'r', 's', 'i', 'o', 'n', '\r'}));

  // The byte arrives 300 ms from now on the virtual clock.
  port->Send("V", 300);
  const auto before = clock.NowMs();
  EXPECT_EQ(ReadComByte(), std::optional<std::uint8_t>('V'));
  EXPECT_EQ(clock.NowMs() - before, 300u) << "the byte is read as soon as it arrives";
  EXPECT_FALSE(ReadComByte().has_value());
  // Both reads are measured from the same start: 300 ms for the byte, then the full 2500 ms of the
  // read that gets nothing, 2800 in all.
  EXPECT_EQ(clock.NowMs() - before, 300u + kReadTimeoutMs) << "a silent read ends after 2500 ms";
}

TEST_F(PortOperations, ReadComTextStopsAtTheFirstEmptyReadOrTheMaximum) {
  Choose(kAdapter);
  ASSERT_EQ(OpenComPort(dlg, 1), 1);
  auto port = serial.LastPort();
  // One more than the maximum of 8 passed below, because ReadComText adds a closing NUL after the
  // characters.
  char buffer[9];

  port->Send("abc");
  // Three bytes come in and the fourth read runs into its time-out, which ends the text.
  EXPECT_EQ(ReadComText(buffer, 8), 3u);
  EXPECT_STREQ(buffer, "abc");

  port->Send("0123456789");
  // Ten bytes are waiting, but reading stops at the maximum of 8.
  EXPECT_EQ(ReadComText(buffer, 8), 8u);
  EXPECT_STREQ(buffer, "01234567");

  CloseComPort();
  const std::uint64_t before = clock.NowMs();
  port->Send("xyz");
  EXPECT_EQ(ReadComText(buffer, 8), 0u);
  // The buffer still held "01234567", so even a read that gets nothing must write the closing NUL.
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(clock.NowMs(), before) << "a closed port is not waited on";
}

// The pause belongs to a failed attempt and not to the start, so a first success costs no time.
TEST_F(PortOperations, ReconnectThatSucceedsAtOnceDoesNotPause) {
  Choose(kAdapter);
  EXPECT_EQ(ReconnectComPort(dlg), 1);
  EXPECT_TRUE(IsComPortOpen());
  EXPECT_EQ(clock.SleptMs(), 0u);
  EXPECT_EQ(serial.OpenCount(), 1);
}

TEST_F(PortOperations, ReconnectWaitsForADeviceThatRebootsAsAnotherNode) {
  // The device's bootloader comes back as another node after four failed attempts.
  const std::string byId = "/dev/serial/by-id/usb-Quendralovix-if00";
  Choose("/dev/ttyACM0", {platform::OpenError::kNone, 0, byId, ""});
  serial.RemoveNode("/dev/ttyACM0");
  // The 4 makes the first four opens of this node fail. It carries the same stable name as the
  // removed one, which is how the number chosen before still finds it.
  serial.AddNode("/dev/ttyACM1", {platform::OpenError::kNone, 4, byId, ""});

  EXPECT_EQ(ReconnectComPort(dlg), 1);
  EXPECT_EQ(serial.OpenCount(), 5);
  // Four failures at 150 ms give 600 ms; the fifth attempt succeeds and adds no pause.
  EXPECT_EQ(clock.SleptMs(), 4u * 150u);
  EXPECT_EQ(serial.LastPort()->Path(), "/dev/ttyACM1");
  EXPECT_TRUE(window->MessageBoxes().empty());
}

TEST_F(PortOperations, ReconnectThatNeverSucceedsGivesUpAfter100AttemptsAndRefillsTheList) {
  Choose(kAdapter);
  serial.AddNode(kOtherAdapter);
  ASSERT_EQ(OpenComPort(dlg, 1), 1);
  serial.Node(kAdapter).error = platform::OpenError::kNoDevice;  // unplugged
  // The list is filled beforehand, so that a refill which merely added items would show COM2 twice
  // and keep the absent COM1.
  window->ComboAddString(IDC_COMPORT, "COM1 (/dev/ttyUSB0)");
  window->ComboAddString(IDC_COMPORT, "COM2 (/dev/ttyUSB1)");
  // Disabled by hand, so that the check at the end proves that the reconnection itself enables the
  // list again.
  window->EnableItem(IDC_COMPORT, false);
  const std::size_t opensBefore = static_cast<std::size_t>(serial.OpenCount());
  const auto start = clock.NowMs();

  EXPECT_EQ(ReconnectComPort(dlg), 0);

  EXPECT_FALSE(IsComPortOpen());
  // The first attempt closes the open port (10 + 200 ms), then 100 failures each
  // followed by 150 ms, then the list's own 100 ms after its probes.
  EXPECT_EQ(clock.NowMs() - start, 210u + 100u * 150u + 100u);
  // The refill probes both known nodes, the unplugged one too, so 102 opens are counted though one
  // port is listed.
  EXPECT_EQ(static_cast<std::size_t>(serial.OpenCount()) - opensBefore, 100u + 2u) << "100 attempts, 2 probes";
  EXPECT_EQ(window->Control(IDC_STATUS).text, Text(kTextConnectionError));

  const auto boxes = window->MessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, Text(kTextCannotReconnect));
  EXPECT_EQ(boxes[0].caption, Text(kTextError));
  EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_ICONERROR));
  const auto events = trace.Events();
  // Takes the first trace event that begins with "box "; its time places the box among the pauses.
  const auto box = std::find_if(events.begin(), events.end(), [](const auto& e) { return e.what.starts_with("box "); });
  ASSERT_NE(box, events.end());
  // That is 15210 ms after the start, 100 ms before the end, so the user reads the message before
  // the list's own pause has run.
  EXPECT_EQ(box->timeMs - start, 210u + 100u * 150u) << "the box comes after the hundredth pause";

  const fakes::ControlState combo = window->Control(IDC_COMPORT);
  // The remaining adapter keeps the number 2 although number 1 is no longer present.
  EXPECT_EQ(combo.items, std::vector<std::string>{"COM2 (/dev/ttyUSB1)"}) << "each present port once";
  EXPECT_TRUE(combo.enabled);
  EXPECT_EQ(serial.OpenPortCount(), 0) << "a probe was left open";
}

// A remote port whose server takes the connection and never takes up port control
// while the device restarts: each attempt fails only after its time-outs. The time, not
// the count of attempts, ends the reconnection, within the bounds the station's hang
// limit is held to; the trace says what goes on.
TEST_F(PortOperations, ReconnectWhoseAttemptsFailSlowlyEndsByTheTime) {
  // Collects the notes of the reconnection and ignores the bytes sent and received. It registers
  // itself when built and takes itself out when destroyed, so the trace never points to an object
  // that is gone.
  class Notes final : public ILineTrace {
   public:
    Notes() { SetLineTrace(this); }
    ~Notes() override { SetLineTrace(nullptr); }
    // Not copyable, because the destructor of a copy would switch the trace off while the original
    // is still in use.
    Notes(const Notes&) = delete;
    Notes& operator=(const Notes&) = delete;
    void Sent(std::span<const std::uint8_t>) override {}
    void Received(std::span<const std::uint8_t>) override {}
    void Note(std::string_view event) override { lines.emplace_back(event); }
    std::vector<std::string> lines;
  } notes;
  fakes::FakeNode server;
  server.error = platform::OpenError::kOther;
  // Each open fails only after 3000 ms of virtual time, and the 150 ms pause comes on top, so
  // attempts start 3.15 s apart.
  server.openMs = 3000;
  Choose("rfc2217://device-server:4000", server);
  const int opensBefore = serial.OpenCount();
  const std::uint64_t start = clock.NowMs();

  EXPECT_EQ(ReconnectComPort(dlg), 0);

  // Attempts begin at 0, 3.15, 6.3, 9.45, 12.6 and 15.75 s; none after 16 s.
  EXPECT_EQ(serial.OpenCount() - opensBefore, 6 + 1) << "6 attempts, 1 probe of the list";
  const auto events = trace.Events();
  const auto box = std::find_if(events.begin(), events.end(), [](const auto& e) { return e.what.starts_with("box "); });
  ASSERT_NE(box, events.end());
  // 6 x 3150 = 18900 ms. The limit applies to the start of an attempt, so the last one may run
  // beyond 16 s, and the next check holds the total to its own upper bound.
  EXPECT_EQ(box->timeMs - start, 6u * (3000u + 150u));
  EXPECT_LE(box->timeMs - start, kReconnectLongestMs);
  // The first note gives both limits in advance, the second the attempts made and the time taken,
  // 18900 ms written as 18.9 s.
  EXPECT_EQ(notes.lines,
            (std::vector<std::string>{
                "reconnecting: up to 100 attempts to reopen the port, 150 ms apart, none begun after 16.0 s",
                "the port could not be reopened: 6 attempts in 18.9 s"}));
}

}  // namespace
