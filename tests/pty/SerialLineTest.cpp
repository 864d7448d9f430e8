// The serial port on real pseudo-terminals: the line settings the device's end sees,
// bytes both ways, the read time-out, exclusive use, a device that vanishes, and a
// close from another thread while a read or a write waits.

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "PortContract.h"
#include "PtyPair.h"
#include "Rig.h"
#include "VirtualClock.h"
#include "app/Catalogue.h"
#include "platform/posix/PosixSerial.h"
#include "resource.h"
#include "serial/PortNumbering.h"
#include "serial/PortOperations.h"

namespace {

using namespace afx;
using porttest::Ms;
using porttest::MsSince;

// Each byte equals its index, so a lost, doubled or changed byte shows at its position. The set
// includes the bytes a terminal in its usual mode would act on, such as 03 (interrupt), 0D
// (carriage return) and 11 and 13 (XON and XOFF).
std::vector<std::uint8_t> AllByteValues() {
  std::vector<std::uint8_t> bytes(256);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
  return bytes;
}

// The program's shared port on a pseudo-terminal, chosen as a COM number. The
// program's pauses run in virtual time; the line's own time-outs are real.
class SharedPortOnPty : public ::testing::Test {
 protected:
  // OpenComPort is given no path: the port comes from this global, so the number has to be set
  // before a test opens anything.
  void SetUp() override { g_nComPort = PortNumbers().NumberFor({pty_.SlavePath(), "", ""}); }

  // Order matters here: window_ and wnd_ are taken from windowRig_, which must therefore be built
  // first. Members are destroyed in reverse, so reset_ ends while the window, the pseudo-terminal
  // and the clock still exist.
  fakes::VirtualClock clock_;
  ptytest::PtyPair pty_;
  fakes::WindowRig windowRig_;
  fakes::FakeWindow* const window_ = windowRig_.window.get();
  COstrelDlg& wnd_ = windowRig_.dlg;
  fakes::ProgramReset reset_;
};

TEST_F(SharedPortOnPty, OpenSetsTheDeviceLineAsTheDeviceEndSeesIt) {
  ASSERT_EQ(OpenComPort(wnd_, 1), 1) << "open of " << pty_.SlavePath();
  // The settings are read through the master, yet show what the program set on the slave, since
  // both ends share one termios.
  const termios line = pty_.LineSettings();

  EXPECT_EQ(cfgetospeed(&line), B230400) << "output speed is not 230400 baud";
  EXPECT_EQ(cfgetispeed(&line), B230400) << "input speed is not 230400 baud";
  // CSIZE masks a field of several bits, so it is compared with CS8 as a whole; a test for
  // non-zero would also accept CS7.
  EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8)) << "not 8 data bits";
  EXPECT_EQ(line.c_cflag & PARENB, 0u) << "parity is on";
  EXPECT_NE(line.c_cflag & CSTOPB, 0u) << "one stop bit instead of two";
  EXPECT_EQ(line.c_cflag & CRTSCTS, 0u) << "RTS/CTS flow control is on";
  EXPECT_NE(line.c_cflag & CREAD, 0u) << "receiver is off";
  EXPECT_NE(line.c_cflag & CLOCAL, 0u) << "modem-control lines are not ignored";
  EXPECT_EQ(line.c_iflag & (IXON | IXOFF | IXANY), 0u) << "XON/XOFF flow control is on";
  // With ICRNL set, for example, a received 0D would reach the program as 0A.
  EXPECT_EQ(line.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP), 0u) << "input bytes are translated";
  EXPECT_EQ(line.c_oflag & OPOST, 0u) << "output bytes are translated";
  // ICANON would hold input back until a line ends, and ISIG would turn a received 03 into a
  // signal instead of a byte.
  EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u) << "not raw: line editing, echo or signals on";
  EXPECT_TRUE(window_->MessageBoxes().empty());
}

TEST_F(SharedPortOnPty, EveryByteValueCrossesTheLineUnchangedBothWays) {
  ASSERT_EQ(OpenComPort(wnd_, 1), 1);
  const std::vector<std::uint8_t> all = AllByteValues();

  WriteComString("\r?version\r");
  // The string is exactly 10 bytes long, so the receive returns as soon as the last one is in and
  // does not wait for its time-out.
  EXPECT_EQ(pty_.ReceiveFromProgram(10), "\r?version\r");
  WriteComBytes(all.data(), all.size());
  EXPECT_EQ(pty_.ReceiveFromProgram(all.size()), std::string(all.begin(), all.end()))
      << "the device did not receive bytes 00 to FF as sent";

  // All 256 bytes are sent before the first read, so the loop below measures reading alone and not
  // the device's pace.
  pty_.SendToProgram(std::string(all.begin(), all.end()));
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < all.size(); ++i) {
    // The optional keeps a received 00, the first byte of the set, apart from a read that got
    // nothing.
    const std::optional<std::uint8_t> byte = ReadComByte();
    ASSERT_TRUE(byte.has_value()) << "byte " << i << " of the device's 256 never arrived";
    ASSERT_EQ(*byte, all[i]) << "byte " << i << " arrived changed";
  }
  // The limit covers all 256 reads together and lies just under one time-out of 2500 ms, so even a
  // single read that ran to its time-out would break it.
  EXPECT_LT(MsSince(start), 2400) << "bytes already waiting must be read without waiting for the time-out";
}

TEST_F(SharedPortOnPty, ASilentReadEndsAfterTwoAndAHalfSeconds) {
  ASSERT_EQ(OpenComPort(wnd_, 1), 1);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(ReadComByte().has_value());
  // Taken once, so that both limits judge the same figure. The lower one leaves 100 ms of slack
  // below 2500; the upper one is wide enough for a slow machine.
  const long long elapsed = MsSince(start);
  EXPECT_GE(elapsed, 2400) << "the read gave up early";
  EXPECT_LT(elapsed, 10000) << "the read did not give up";
}

TEST_F(SharedPortOnPty, APortHeldByAnotherProgramIsReportedAsInUse) {
  // The constructor returns only after the child process has reported that it holds the port, so
  // the open below cannot run ahead of it.
  const ptytest::HeldByAnotherProcess other(pty_.SlavePath());
  EXPECT_EQ(OpenComPort(wnd_, 1), 0);
  EXPECT_FALSE(IsComPortOpen());

  const auto boxes = window_->MessageBoxes();
  // An assertion rather than an expectation, because boxes[0] is read next and must exist.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, Text(13)) << "expected the 'used by another application' text";
  EXPECT_EQ(boxes[0].caption, Text(14));
  EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_ICONERROR));
}

TEST_F(SharedPortOnPty, AnAbsentPortIsReportedAsNotAvailable) {
  g_nComPort = PortNumbers().NumberFor({"/dev/ttyUSB-korvane-absent", "", ""});
  EXPECT_EQ(OpenComPort(wnd_, 1), 0);

  const auto boxes = window_->MessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, Text(15)) << "expected the 'error while initializing' text";
}

// The backend's port, without the program's shared state.
class PortOnPty : public ::testing::Test {
 protected:
  // Returns null after recording a failure, since a fatal assertion cannot be used in a function
  // that returns a value; callers must check the pointer. A refused Configure is recorded too, but
  // the port is still returned.
  std::shared_ptr<platform::ISerialPort> OpenPort() {
    platform::OpenResult opened = backend_.Open(pty_.SlavePath());
    if (!opened.port) {
      ADD_FAILURE() << "open of " << pty_.SlavePath() << " failed: " << opened.reason;
      return nullptr;
    }
    EXPECT_TRUE(opened.port->Configure(kDeviceLineSettings)) << "the line settings did not take";
    return opened.port;
  }

  ptytest::PtyPair pty_;
  platform::PosixSerialBackend backend_;
};

TEST_F(PortOnPty, OpenErrorsSayWhetherThePortIsAbsentInUseOrUnusable) {
  const ptytest::TempDir dir;
  dir.Link("ttyUSB0", dir.Path() / "gone");
  dir.WriteFile("notes.txt", "no terminal");
  dir.MakeDir("ttyACM0");
  ptytest::PtyPair heldByUs;
  ptytest::PtyPair heldByOther;
  ptytest::PtyPair flaggedByOther;
  // The result stays in scope to the end of the test and keeps the port open, so the loop's open
  // of the same path meets a holder within this very process.
  const auto ours = backend_.Open(heldByUs.SlavePath());
  ASSERT_TRUE(ours.port) << ours.reason;
  const ptytest::HeldByAnotherProcess other(heldByOther.SlavePath());
  // This child takes no advisory lock, so a backend that looked at the lock alone would find the
  // port free.
  const ptytest::HeldByAnotherProcess flagging(flaggedByOther.SlavePath(),
                                               ptytest::HeldByAnotherProcess::How::kExclusiveFlagOnly);

  struct Case {
    const char* name;
    std::string path;
    platform::OpenError expected;
  };
  const Case cases[] = {
      {"a node that does not exist", dir / "ttyUSB7", platform::OpenError::kNoDevice},
      {"a link to a device that has gone", dir / "ttyUSB0", platform::OpenError::kNoDevice},
      {"a port another program holds", heldByOther.SlavePath(), platform::OpenError::kInUse},
      {"a port another program holds by TIOCEXCL alone", flaggedByOther.SlavePath(), platform::OpenError::kInUse},
      {"a port this program holds already", heldByUs.SlavePath(), platform::OpenError::kInUse},
      {"a file that is no terminal", dir / "notes.txt", platform::OpenError::kOther},
      {"a directory", dir / "ttyACM0", platform::OpenError::kOther},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const platform::OpenResult result = backend_.Open(c.path);
    EXPECT_EQ(result.error, c.expected) << result.reason;
    EXPECT_FALSE(result.port);
    EXPECT_FALSE(result.reason.empty()) << "no reason for the developer";
  }
}

// A pseudo-terminal has no latency timer to shorten: the port is used as it is, and the
// trace learns why.
TEST_F(PortOnPty, APortThatRefusesLowLatencyIsUsedAsItIs) {
  // Opened directly and not through OpenPort, which hands back only the port and drops the remark.
  const platform::OpenResult opened = backend_.Open(pty_.SlavePath());
  ASSERT_TRUE(opened.port) << opened.reason;
  EXPECT_NE(opened.remark.find("low latency"), std::string::npos) << opened.remark;
}

// The user who may not open a port learns which group to join.
TEST_F(PortOnPty, AccessAdviceNamesTheGroupThatOwnsTheNode) {
  const ptytest::TempDir dir;
  // An ordinary file can stand in for the node, as the cases below differ only in its group and
  // mode.
  dir.WriteFile("ttyUSB0", "");
  const std::string node = dir / "ttyUSB0";
  const group* own = getgrgid(getegid());
  ASSERT_NE(own, nullptr);
  // Copied at once: getgrgid returns static storage that a later group lookup may overwrite.
  const std::string name = own->gr_name;

  ASSERT_EQ(chmod(node.c_str(), 0660), 0);
  const std::string advice = platform::AccessAdvice(node);
  if (getegid() == 0) {
    EXPECT_NE(advice.find("udev rule"), std::string::npos) << "root's group is no group to join: " << advice;
  } else {
    EXPECT_NE(advice.find("sudo adduser $USER " + name), std::string::npos) << advice;
    EXPECT_NE(advice.find("log in again"), std::string::npos) << advice;
  }
  // With mode 0600 the group has no access, so joining it would not help and the advice has to be
  // the rule instead.
  ASSERT_EQ(chmod(node.c_str(), 0600), 0);
  EXPECT_NE(platform::AccessAdvice(node).find("udev rule"), std::string::npos) << "the group has no access";
  if (getegid() == 0) {
    // Root can give the node another group: the group of the serial ports on Debian.
    const group* dialout = getgrnam("dialout");
    if (dialout == nullptr) GTEST_SKIP() << "no group dialout";
    ASSERT_EQ(chown(node.c_str(), 0, dialout->gr_gid), 0);
    // The mode is still 0600 from the step above; the group needs its access back before joining
    // it can be the advice.
    ASSERT_EQ(chmod(node.c_str(), 0660), 0);
    EXPECT_NE(platform::AccessAdvice(node).find("the group dialout: join it with \"sudo adduser $USER dialout\""),
              std::string::npos)
        << platform::AccessAdvice(node);
  }
}

TEST_F(PortOnPty, TheLockIsReleasedWithTheClose) {
  auto first = OpenPort();
  ASSERT_TRUE(first);
  EXPECT_EQ(backend_.Open(pty_.SlavePath()).error, platform::OpenError::kInUse);
  // The first pointer is still alive here, so it is Close itself, not the port's destruction, that
  // must free the lock.
  first->Close();
  const auto again = backend_.Open(pty_.SlavePath());
  EXPECT_TRUE(again.port) << "the port stays locked after its close: " << again.reason;
}

TEST_F(PortOnPty, PurgeInputDiscardsWhatHasArrived) {
  auto port = OpenPort();
  ASSERT_TRUE(port);
  pty_.SendToProgram("abc");
  // Reading 'a' first shows that the text, sent in one write, has arrived; a purge before that
  // could find nothing to discard and 'b' and 'c' would turn up later.
  ASSERT_EQ(port->ReadByte(5000), std::optional<std::uint8_t>('a'));
  port->Purge(platform::Purge::kInput);
  EXPECT_FALSE(port->ReadByte(200).has_value()) << "'b' and 'c' survived the purge";
}

TEST_F(PortOnPty, AVanishedDeviceEndsTheWaitingReadAndTakesNoMoreBytes) {
  auto port = OpenPort();
  ASSERT_TRUE(port);

  // Starts with a value, so only the read's own result can make it empty. The thread writes got
  // and readMs, and they are looked at only after the join.
  std::optional<std::uint8_t> got{0};
  long long readMs = 0;
  std::thread reader([&] {
    const auto start = std::chrono::steady_clock::now();
    got = port->ReadByte(30000);
    readMs = MsSince(start);
  });
  // Gives the reader time to be waiting when the master closes. IsGone is checked before that, to
  // show that it is the hang-up that changes it.
  std::this_thread::sleep_for(Ms(200));
  EXPECT_FALSE(port->IsGone());
  pty_.CloseMaster();
  reader.join();

  EXPECT_FALSE(got.has_value());
  EXPECT_TRUE(port->IsGone()) << "the port does not say that its device has gone";
  EXPECT_LT(readMs, 10000) << "the read waited for its time-out instead of ending when the device went";
  const std::uint8_t command[] = {'A'};
  EXPECT_EQ(port->Write(command, 1, 1000), 0u) << "a byte was written to a device that has gone";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(port->ReadByte(30000).has_value());
  EXPECT_LT(MsSince(start), 10000) << "a read on a vanished device waited";
  port->Close();
}

TEST_F(PortOnPty, AWriteTheDeviceDoesNotTakeGivesUpAtItsTimeOut) {
  auto port = OpenPort();
  ASSERT_TRUE(port);
  // Nobody reads the device's end, so the pseudo-terminal's buffer fills up.
  const std::vector<std::uint8_t> image(1 << 20, 0x5A);
  const auto start = std::chrono::steady_clock::now();
  // The image is 1048576 bytes, far more than the terminal buffers. Write returns the count taken
  // before the line stalled: above zero, yet short of the whole.
  const std::size_t written = port->Write(image.data(), image.size(), 300);
  EXPECT_LT(written, image.size());
  EXPECT_GT(written, 0u);
  EXPECT_GE(MsSince(start), 250);
  EXPECT_LT(MsSince(start), 10000);
}

TEST_F(PortOnPty, ACloseFromAnotherThreadEndsAWaitingRead) {
  porttest::ExpectACloseFromAnotherThreadEndsAWaitingRead([this] { return OpenPort(); });
  // After the contract's close the line must have carried nothing to the device; the receive gives
  // up after at most 100 ms and returns an empty string.
  EXPECT_EQ(pty_.ReceiveFromProgram(1, 100), "");
}

TEST_F(PortOnPty, ACloseFromAnotherThreadEndsAWaitingWrite) {
  auto port = OpenPort();
  ASSERT_TRUE(port);
  const std::vector<std::uint8_t> image(1 << 20, 0x5A);
  // Preset to the full size, so the check below fails unless Write really reports a short count.
  std::size_t written = image.size();
  long long writeMs = 0;
  std::thread writer([&] {
    const auto start = std::chrono::steady_clock::now();
    written = port->Write(image.data(), image.size(), 30000);
    writeMs = MsSince(start);
  });
  // Time for the buffer to fill, so that the close meets a write that is waiting. The limit of
  // 10000 ms below lies well under the write's own 30000, so a write that ignored the close would
  // be noticed.
  std::this_thread::sleep_for(Ms(200));
  port->Close();
  writer.join();

  EXPECT_LT(written, image.size());
  EXPECT_LT(writeMs, 10000) << "the write outlived the close";
}

}  // namespace
