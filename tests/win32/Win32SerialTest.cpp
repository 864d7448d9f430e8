// The Win32 serial ports under Wine, against the device simulator: the line settings,
// the identification's round trip, the read time-out, a close from another thread, an
// absent port, and the port list. Run by tools/wine/with-simulated-ports, which maps
// each simulator's pseudo-terminal as a COM port (KORVANE_SIMULATED_PORTS).
//
// Wine lets a second program open a port that one holds (Windows refuses it), so
// "port in use" is tested on the error codes alone (unit tests).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CommState.h"
#include "PortContract.h"
#include "Rig.h"
#include "VirtualClock.h"
#include "app/Catalogue.h"
#include "platform/win32/Win32Serial.h"
#include "resource.h"
#include "serial/PortList.h"
#include "serial/PortNumbering.h"
#include "serial/PortOperations.h"

namespace {

using porttest::Ms;
using porttest::MsSince;

// The numbers in an environment variable such as "3 12"; empty when it is not set.
std::vector<int> PortsFrom(const char* variable) {
  std::vector<int> numbers;
  const char* value = std::getenv(variable);
  std::istringstream in(value != nullptr ? value : "");
  for (int n = 0; in >> n;) numbers.push_back(n);
  return numbers;
}

const std::vector<int>& SimulatedPorts() {
  static const std::vector<int> ports = PortsFrom("KORVANE_SIMULATED_PORTS");
  return ports;
}

bool Contains(const std::vector<int>& numbers, int n) {
  return std::find(numbers.begin(), numbers.end(), n) != numbers.end();
}

// The simulated port the tests talk to: the first from COM10 on, so that the device
// namespace is used.
std::optional<int> DevicePort() {
  for (int n : SimulatedPorts()) {
    if (n >= 10) return n;
  }
  return std::nullopt;
}

const char kVersionReply[] = "Quendralovix Korvane firmware 1.02,build 7\r\n";

// The simulator on a COM port, for the backend's port and for the program's shared
// port. The program's own pauses run in virtual time; the line's time-outs are real.
class Win32PortOnSimulator : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::optional<int> device = DevicePort();
    if (!device) GTEST_SKIP() << "no simulator from COM10 on; run through tools/wine/with-simulated-ports";
    number_ = *device;
    name_ = "COM" + std::to_string(number_);
  }

  std::shared_ptr<platform::ISerialPort> OpenPort() {
    platform::OpenResult opened = backend_.Open(name_);
    if (!opened.port) {
      ADD_FAILURE() << "open of " << name_ << " failed: " << opened.reason;
      return nullptr;
    }
    EXPECT_TRUE(opened.port->Configure(kDeviceLineSettings)) << "the line settings did not take";
    return opened.port;
  }

  // The device's answer to a command: every byte until the line stays silent.
  static std::string ReadReply(platform::ISerialPort& port, std::uint32_t silenceMs) {
    std::string reply;
    while (const auto byte = port.ReadByte(silenceMs)) reply += static_cast<char>(*byte);
    return reply;
  }

  int number_ = 0;
  std::string name_;
  platform::Win32SerialBackend backend_;
  fakes::VirtualClock clock_;
  fakes::WindowRig windowRig_;
  fakes::FakeWindow* const window_ = windowRig_.window.get();
  COstrelDlg& wnd_ = windowRig_.dlg;
  fakes::ProgramReset reset_;
};

TEST_F(Win32PortOnSimulator, ConfigureSetsTheDeviceLineAsTheSystemReportsIt) {
  auto port = OpenPort();
  ASSERT_TRUE(port);
  port->Close();

  const std::optional<wintest::LineSeen> line = wintest::LineOfPort(name_);
  ASSERT_TRUE(line.has_value()) << "the line settings of " << name_ << " cannot be read";
  EXPECT_EQ(line->baudRate, 230400u);
  EXPECT_EQ(line->dataBits, 8);
  EXPECT_EQ(line->parity, 0) << "parity is on";
  EXPECT_EQ(line->stopBits, 2) << "one stop bit instead of two";
  EXPECT_FALSE(line->ctsFlow) << "RTS/CTS flow control is on";
  EXPECT_FALSE(line->dsrFlow) << "DTR/DSR flow control is on";
  EXPECT_FALSE(line->xonXoffOut || line->xonXoffIn) << "XON/XOFF flow control is on";
}

TEST_F(Win32PortOnSimulator, TheSharedPortIdentifiesTheDeviceOnATypedComNumber) {
  // Not in any list: the program tries the system's port of that number.
  g_nComPort = number_;
  ASSERT_EQ(OpenComPort(wnd_, 1), 1) << "open of " << name_;
  EXPECT_TRUE(window_->MessageBoxes().empty());

  WriteComString("\r?version\r");
  std::string reply;
  while (const auto byte = ReadComByte()) reply += static_cast<char>(*byte);
  EXPECT_EQ(reply, kVersionReply);
}

TEST_F(Win32PortOnSimulator, WaitingBytesAreReadAtOnceAndASilentReadEndsAtItsTimeOut) {
  auto port = OpenPort();
  ASSERT_TRUE(port);
  const std::string command = "\r?version\r";
  // One write per byte, as the YMODEM sender writes.
  for (char c : command) {
    const auto byte = static_cast<std::uint8_t>(c);
    ASSERT_EQ(port->Write(&byte, 1, WriteTimeoutMs(1)), 1u);
  }
  std::this_thread::sleep_for(Ms(300));  // the whole reply has arrived

  auto start = std::chrono::steady_clock::now();
  std::string reply;
  for (std::size_t i = 0; i + 1 < sizeof kVersionReply; ++i) {
    // The first with no time-out at all: a byte that is there is taken.
    const auto byte = port->ReadByte(i == 0 ? 0 : kReadTimeoutMs);
    ASSERT_TRUE(byte.has_value()) << "byte " << i << " of the reply never arrived; got \"" << reply << '"';
    reply += static_cast<char>(*byte);
  }
  EXPECT_EQ(reply, kVersionReply);
  EXPECT_LT(MsSince(start), 2000) << "bytes already waiting must be read without waiting for the time-out";

  start = std::chrono::steady_clock::now();
  EXPECT_FALSE(port->ReadByte(kReadTimeoutMs).has_value()) << "the device said more";
  const long long elapsed = MsSince(start);
  EXPECT_GE(elapsed, 2400) << "the read gave up early";
  EXPECT_LT(elapsed, 10000) << "the read did not give up";

  start = std::chrono::steady_clock::now();
  EXPECT_FALSE(port->ReadByte(0).has_value());
  EXPECT_LT(MsSince(start), 500) << "a read with no time-out waited";
}

TEST_F(Win32PortOnSimulator, PurgeInputDiscardsWhatHasArrived) {
  auto port = OpenPort();
  ASSERT_TRUE(port);
  const std::string command = "\r?version\r";
  EXPECT_EQ(port->Write(reinterpret_cast<const std::uint8_t*>(command.data()), command.size(), 2000), command.size());
  std::this_thread::sleep_for(Ms(300));
  port->Purge(platform::Purge::kInput);
  EXPECT_FALSE(port->ReadByte(200).has_value()) << "the reply survived the purge";
}

TEST_F(Win32PortOnSimulator, ACloseFromAnotherThreadEndsAWaitingRead) {
  porttest::ExpectACloseFromAnotherThreadEndsAWaitingRead([this] { return OpenPort(); });
}

// A number with neither a simulator nor a driverless device of Wine's behind it (Wine
// numbers the machine's serial devices from 1, up to 255).
int AbsentPort() {
  const std::vector<int> inert = PortsFrom("KORVANE_INERT_PORTS");
  for (int n = 255; n >= 1; --n) {
    if (!Contains(SimulatedPorts(), n) && !Contains(inert, n)) return n;
  }
  return 0;
}

TEST_F(Win32PortOnSimulator, AnAbsentPortIsNoDeviceAndTheUserIsToldItIsNotAvailable) {
  const int absent = AbsentPort();
  ASSERT_NE(absent, 0);
  const std::string name = "COM" + std::to_string(absent);
  const platform::OpenResult result = backend_.Open(name);
  EXPECT_EQ(result.error, platform::OpenError::kNoDevice) << result.reason;
  EXPECT_FALSE(result.port);
  EXPECT_NE(result.reason.find(name), std::string::npos) << "the reason does not name the port: " << result.reason;

  g_nComPort = absent;
  EXPECT_EQ(OpenComPort(wnd_, 1), 0);
  const auto boxes = window_->MessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, Text(kTextPortInitError)) << "expected the 'error while initializing' text";
}

TEST_F(Win32PortOnSimulator, ThePortListShowsEachPortThatExistsByItsComNameInAscendingOrder) {
  const std::vector<platform::SerialCandidate> candidates = backend_.ListCandidates();
  ASSERT_EQ(candidates.size(), static_cast<std::size_t>(kMaxComPorts));
  for (int n = 1; n <= kMaxComPorts; ++n) {
    EXPECT_EQ(candidates[n - 1].path, "COM" + std::to_string(n));
    EXPECT_EQ(candidates[n - 1].stableName, "");
  }

  // Wine names no device behind a pseudo-terminal, so the items are bare names; the
  // ports Wine keeps without I/O open, and so are listed as well.
  const std::vector<int> inert = PortsFrom("KORVANE_INERT_PORTS");
  std::vector<std::string> expected;
  for (int n = 1; n <= kMaxComPorts; ++n) {
    if (Contains(SimulatedPorts(), n) || Contains(inert, n)) expected.push_back("COM" + std::to_string(n));
  }
  // A port that was open before is closed first and not reopened.
  g_nComPort = number_;
  ASSERT_EQ(OpenComPort(wnd_, 1), 1);
  window_->ComboResetContent(IDC_COMPORT);
  FillPortList(wnd_);
  EXPECT_FALSE(IsComPortOpen());
  EXPECT_EQ(window_->Control(IDC_COMPORT).items, expected);
  EXPECT_EQ(window_->Control(IDC_COMPORT).curSel, afx::CB_ERR);
  EXPECT_TRUE(window_->Control(IDC_COMPORT).enabled);
}

}  // namespace
