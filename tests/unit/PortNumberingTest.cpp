// The port numbering: how a port number is written, the list item texts, and which
// device each COM number stands for over the life of the process.

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "FakeSerial.h"
#include "VirtualClock.h"
#include "platform/ComNames.h"
#include "serial/PortNumbering.h"
#include "serial/PortOperations.h"

namespace {

TEST(ComPortName, ShortBelowTenDeviceNamespaceFromTenWithoutLeadingZeros) {
  struct Case {
    int number;
    const char* name;
  };
  const Case cases[] = {{1, "COM1"},          {9, "COM9"},          {10, "\\\\.\\COM10"},
                        {12, "\\\\.\\COM12"}, {40, "\\\\.\\COM40"}, {INT_MAX, "\\\\.\\COM2147483647"}};
  for (const Case& c : cases) {
    EXPECT_EQ(FormatComPortName(c.number), c.name) << "port " << c.number;
    // The name is read back as well, so that writing and parsing cannot drift apart; INT_MAX shows
    // that no digit is lost at the upper end.
    EXPECT_EQ(platform::ComNumberOfName(FormatComPortName(c.number)), c.number) << "port " << c.number << " read back";
  }
}

TEST(ComPortName, ListItemsShowThePathAndTheProductWhereKnown) {
  // The device is given as path, stable name and product name. The stable name is left out of the
  // item text even where it is known.
  EXPECT_EQ(ComPortItemText({1, {"/dev/ttyUSB0", "/dev/serial/by-id/usb-FTDI-if00-port0", "FT232R USB UART"}}),
            "COM1 (/dev/ttyUSB0, FT232R USB UART)");
  EXPECT_EQ(ComPortItemText({12, {"/dev/ttyS0", "", ""}}), "COM12 (/dev/ttyS0)");
  EXPECT_EQ(ComPortItemText({3, {"COM3", "", ""}}), "COM3") << "a port the system calls COM3 needs no path";
  EXPECT_EQ(ComPortItemText({5, {"COM5", "", "USB Serial Device"}}), "COM5 (USB Serial Device)")
      << "a port the system calls COM5 shows the device's name";
}

// One step: a device is numbered (by a refill of the list) and gets the expected number.
struct Numbering {
  // Identified by its stable name if it has one, otherwise by its path.
  platform::SerialCandidate device;
  // 0 means that the device gets no number.
  int expected;
};
// The steps share one numbering table, so each result depends on the steps before it.
struct NumberingCase {
  const char* name;
  std::vector<Numbering> steps;
};

platform::SerialCandidate Node(const std::string& path, const std::string& stableName = "") {
  return {path, stableName, ""};
}

// Nodes 0 to 39 take the numbers 1 to 40 and node 40 gets 0. The last step asks for ttyUSB4 again:
// a full table still answers 5 for a device it knows.
std::vector<Numbering> FortyOneDevices() {
  std::vector<Numbering> steps;
  for (int i = 0; i < 41; ++i) steps.push_back({Node("/dev/ttyUSB" + std::to_string(i)), i < 40 ? i + 1 : 0});
  steps.push_back({Node("/dev/ttyUSB4"), 5});
  return steps;
}

const char* const kById = "/dev/serial/by-id/usb-Quendralovix_Bootloader-if00";

// A device named COMn claims n itself, from 1 to 40, so COM41 and COM0 get 0. Other devices take
// the next free number: with COM1 present, ttyUSB0 becomes 2. A node that held a device with a
// stable name does not pass its number on to a device without one.
const NumberingCase kNumberingCases[] = {
    {"NumbersFromOneInTheOrderOfTheNodes",
     {{Node("/dev/ttyUSB0"), 1}, {Node("/dev/ttyACM0"), 2}, {Node("/dev/ttyS0"), 3}}},
    {"ARefillKeepsTheNumbers",
     {{Node("/dev/ttyUSB0"), 1}, {Node("/dev/ttyS0"), 2}, {Node("/dev/ttyUSB0"), 1}, {Node("/dev/ttyS0"), 2}}},
    {"ANewDeviceTakesTheNextFreeNumber",
     {{Node("/dev/ttyUSB0"), 1}, {Node("/dev/ttyS0"), 2}, {Node("/dev/ttyUSB0"), 1}, {Node("/dev/ttyACM0"), 3}}},
    {"ADeviceThatWasAwayComesBackUnderItsNumber",
     {{Node("/dev/ttyUSB0"), 1}, {Node("/dev/ttyUSB1"), 2}, {Node("/dev/ttyACM0"), 3}, {Node("/dev/ttyUSB0"), 1}}},
    {"AUsbDeviceBackAsAnotherNodeKeepsItsNumberByItsStableName",
     {{Node("/dev/ttyS0"), 1}, {Node("/dev/ttyACM0", kById), 2}, {Node("/dev/ttyACM1", kById), 2}}},
    {"AnotherDeviceOnTheNodeOfAStableOneTakesANewNumber",
     {{Node("/dev/ttyACM0", kById), 1}, {Node("/dev/ttyACM0"), 2}}},
    {"NoMoreThanFortyNumbers", FortyOneDevices()},
    {"APortTheSystemCallsComNKeepsN",
     {{Node("COM3"), 3}, {Node("COM12"), 12}, {Node("COM3"), 3}, {Node("COM41"), 0}, {Node("COM0"), 0}}},
    {"NumbersTakenByComNamesAreSkipped", {{Node("COM1"), 1}, {Node("/dev/ttyUSB0"), 2}}},
};

// PortNumbers() is one table for the whole process. It is cleared before a test, so that numbering
// starts at 1, and afterwards, so that other tests do not inherit its devices.
class ComNumberTable : public ::testing::Test {
 protected:
  void SetUp() override { PortNumbers().Clear(); }
  void TearDown() override { PortNumbers().Clear(); }
};

void PrintTo(const NumberingCase& c, std::ostream* os) {
  *os << c.name;
}

class ComNumbers : public ComNumberTable, public ::testing::WithParamInterface<NumberingCase> {};

TEST_P(ComNumbers, StayWithTheirDevices) {
  // The order is part of the case. EXPECT lets the later steps run on after a mismatch, so one run
  // shows the whole sequence.
  for (const Numbering& step : GetParam().steps) {
    EXPECT_EQ(PortNumbers().NumberFor(step.device), step.expected)
        << "device " << step.device.path << (step.device.stableName.empty() ? "" : " alias " + step.device.stableName);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ComNumbers, ::testing::ValuesIn(kNumberingCases),
                         [](const ::testing::TestParamInfo<NumberingCase>& test) {
                           return std::string(test.param.name);
                         });

TEST_F(ComNumberTable, TheNumberOpensTheStableNameWhereThereIsOne) {
  fakes::VirtualClock clock;
  fakes::FakeSerialBackend backend(clock);
  const int bootloader = PortNumbers().NumberFor(Node("/dev/ttyACM0", kById));
  const int uart = PortNumbers().NumberFor(Node("/dev/ttyS0"));
  EXPECT_EQ(PortNumbers().PathToOpen(bootloader), kById);
  EXPECT_EQ(PortNumbers().PathToOpen(uart), "/dev/ttyS0");
  // Two devices are numbered, so 3 stands for none, and there is no path to open.
  EXPECT_EQ(PortNumbers().PathToOpen(3), std::nullopt);

  // Called for its effect on the table: the same stable name under a new path keeps the number and
  // replaces the stored path.
  PortNumbers().NumberFor(Node("/dev/ttyACM1", kById));
  EXPECT_EQ(PortNumbers().Find(bootloader)->device.path, "/dev/ttyACM1") << "the item should show the new node";
}

TEST_F(ComNumberTable, WhereTheSystemNamesItsPortsANumberNoListGaveOpensTheSystemsPort) {
  fakes::VirtualClock clock;
  fakes::FakeSerialBackend backend(clock);
  // The backend is not passed to PortNumbers(), yet this setting governs PathToOpen: a number
  // without a device now gives the system's name, where the test above gets nothing.
  backend.SetSystemComNames(true);
  ASSERT_EQ(PortNumbers().NumberFor(Node("COM3")), 3);
  EXPECT_EQ(PortNumbers().PathToOpen(3), "COM3");
  EXPECT_EQ(PortNumbers().PathToOpen(7), "COM7") << "a number typed by the user, not in the list";
  EXPECT_EQ(PortNumbers().PathToOpen(41), "COM41") << "also beyond the list's forty";
  EXPECT_EQ(PortNumbers().Find(7), std::nullopt) << "trying a port does not number it";
}

TEST_F(ComNumberTable, ATypedDevicePathTakesTheNextFreeNumberOrItsOwn) {
  fakes::VirtualClock clock;
  fakes::FakeSerialBackend backend(clock);
  // The node's fields are its open error, the number of opens that fail first, the stable name and
  // the product name.
  backend.AddNode("/dev/ttyACM0", {platform::OpenError::kNone, 0, kById, "Quendralovix Bootloader"});
  ASSERT_EQ(PortNumbers().NumberFor(Node("/dev/ttyS0")), 1);

  EXPECT_EQ(NumberForTypedPath("/dev/ttyUSB7"), 2) << "a path not in the list";
  EXPECT_EQ(NumberForTypedPath("/dev/ttyUSB7"), 2) << "the same path again";
  EXPECT_EQ(NumberForTypedPath("/dev/ttyS0"), 1) << "a path already in the list";
  // The typed text holds the path alone; the stable name comes from the node in the backend, and
  // the next check shows that it was stored with the number.
  EXPECT_EQ(NumberForTypedPath("/dev/ttyACM0"), 3);
  EXPECT_EQ(PortNumbers().PathToOpen(3), kById) << "the typed node is opened by its stable name";
  EXPECT_EQ(NumberForTypedPath("ttyUSB7"), 0) << "only paths beginning with /dev/";
  EXPECT_EQ(NumberForTypedPath("COM5"), 0);
  EXPECT_EQ(ComNameForTypedPath("/dev/ttyUSB7"), "COM2");
  EXPECT_EQ(ComNameForTypedPath("rfc2217://bench:0"), "") << "a malformed remote port gets no number";

  // 1 to 3 are taken by now, so the loop fills 4 to 40 with ttyUSB104 to ttyUSB140, none of which
  // is the ttyUSB99 asked for next.
  for (int i = 4; i <= kMaxComPorts; ++i) PortNumbers().NumberFor(Node("/dev/ttyUSB" + std::to_string(100 + i)));
  EXPECT_EQ(NumberForTypedPath("/dev/ttyUSB99"), 0) << "all forty numbers are taken";
}

TEST(TypedPortName, IsADevicePathOrARemotePortWellFormedOrNot) {
  const std::vector<std::pair<const char*, bool>> cases = {
      {"/dev/ttyUSB0", true}, {"rfc2217://bench:4000", true}, {"socket://[::1]:x", true},
      {"COM3", false},        {"dev/ttyUSB0", false},         {"COM3 (/dev/ttyUSB0)", false},
  };
  for (const auto& [text, typed] : cases) EXPECT_EQ(IsTypedPortName(text), typed) << text;
}

}  // namespace
