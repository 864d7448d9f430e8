// The port list with scripted devices: which ports are listed, in which order, under
// which numbers, and that the probing leaves nothing open.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Rig.h"
#include "cli/run/PortChoice.h"
#include "resource.h"
#include "serial/PortList.h"
#include "serial/PortNumbering.h"
#include "serial/PortOperations.h"
#include "worker/ConnectionCheck.h"

namespace {

// A node that is present among the devices but whose open ends in the given error; its other
// fields keep their defaults.
fakes::FakeNode Failing(platform::OpenError error) {
  fakes::FakeNode node;
  node.error = error;
  return node;
}

// Each test scripts its nodes on the fake serial system first and then fills the list, so that the
// result and the recorded trace depend on those nodes alone.
class PortList : public fakes::RigTest {
 protected:
  // The list starts out disabled, so a test that finds it enabled knows the fill did it. Clearing
  // the trace last keeps this setup out of the exact trace comparisons.
  void SetUp() override {
    window->EnableItem(IDC_COMPORT, false);
    trace.Clear();
  }

  // The list as the window builds it.
  std::vector<std::string> Refill() {
    FillPortList(dlg);
    return window->Control(IDC_COMPORT).items;
  }
};

// Only kNoDevice drops a node; a port in use or failing otherwise still exists and stays. Dropped
// nodes use up no number: ttyACM0 is skipped, so ttyS0 becomes COM3 and not COM4.
TEST_F(PortList, ListsEveryPortThatExistsEvenWhenItCannotBeOpened) {
  serial.AddNode("/dev/ttyUSB0", {platform::OpenError::kNone, 0, "", "FT232R USB UART"});
  serial.AddNode("/dev/ttyUSB1", Failing(platform::OpenError::kInUse));
  serial.AddNode("/dev/ttyACM0", Failing(platform::OpenError::kNoDevice));
  serial.AddNode("/dev/ttyS0", Failing(platform::OpenError::kOther));
  serial.AddNode("/dev/ttyS1");

  EXPECT_EQ(Refill(), (std::vector<std::string>{"COM1 (/dev/ttyUSB0, FT232R USB UART)", "COM2 (/dev/ttyUSB1)",
                                                "COM3 (/dev/ttyS0)", "COM4 (/dev/ttyS1)"}));
  const fakes::ControlState combo = window->Control(IDC_COMPORT);
  EXPECT_EQ(combo.curSel, afx::CB_ERR) << "an item is selected";
  EXPECT_TRUE(combo.enabled);
  EXPECT_EQ(serial.OpenPortCount(), 0) << "a probe was left open";
}

TEST_F(PortList, ProbesAllPortsBeforeClosingThemThenPausesAndEnablesTheList) {
  serial.AddNode("/dev/ttyUSB0");
  serial.AddNode("/dev/ttyACM0", Failing(platform::OpenError::kNoDevice));
  serial.AddNode("/dev/ttyS0");
  Refill();
  // Both successful probes are still open when the first close comes, and the failed open has no
  // close of its own. The list is enabled only after the pause.
  EXPECT_EQ(trace.Lines(),
            (std::vector<std::string>{"open /dev/ttyUSB0", "open /dev/ttyACM0 failed", "open /dev/ttyS0",
                                      "close /dev/ttyUSB0", "close /dev/ttyS0", "sleep 100", "enable 1001"}));
}

TEST_F(PortList, ClosesTheSharedPortFirstAndDoesNotReopenIt) {
  serial.AddNode("/dev/ttyUSB0");
  // The port gets its number before the open, because OpenComPort finds the device through
  // g_nComPort.
  g_nComPort = PortNumbers().NumberFor({"/dev/ttyUSB0", "", ""});
  ASSERT_EQ(OpenComPort(dlg, 1), 1);
  // Drops the open just made, so that the first recorded line is the refill's own close.
  trace.Clear();

  Refill();
  EXPECT_FALSE(IsComPortOpen());
  const std::vector<std::string> lines = trace.Lines();
  // Stops the test here if the trace is too short for the indexing below.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "close /dev/ttyUSB0");
  EXPECT_EQ(lines[1], "sleep 100");
  EXPECT_EQ(lines[2], "open /dev/ttyUSB0") << "the probe comes after the close";
}

TEST_F(PortList, NoPortsLeavesAnEmptyEnabledList) {
  EXPECT_EQ(Refill(), std::vector<std::string>{});
  EXPECT_TRUE(window->Control(IDC_COMPORT).enabled);
}

TEST_F(PortList, NoMoreThanFortyPorts) {
  for (int i = 0; i < 45; ++i) serial.AddNode("/dev/ttyUSB" + std::to_string(i));
  const std::vector<std::string> items = Refill();
  ASSERT_EQ(items.size(), 40u);
  EXPECT_EQ(items.front(), "COM1 (/dev/ttyUSB0)");
  // The first 40 nodes are kept, 0 to 39. Had the paths been sorted as text, ttyUSB10 would
  // precede ttyUSB2 and the 40th would be ttyUSB44.
  EXPECT_EQ(items.back(), "COM40 (/dev/ttyUSB39)");
  EXPECT_EQ(serial.OpenPortCount(), 0);
}

TEST_F(PortList, NumbersStayWithTheirDevicesAcrossRefillsAndTheListFollowsTheNumbers) {
  serial.AddNode("/dev/ttyUSB0");
  serial.AddNode("/dev/ttyS0");
  EXPECT_EQ(Refill(), (std::vector<std::string>{"COM1 (/dev/ttyUSB0)", "COM2 (/dev/ttyS0)"}));

  // A new adapter comes before the UART among the nodes, but after it among the numbers.
  serial.RemoveNode("/dev/ttyS0");
  serial.AddNode("/dev/ttyACM0");
  serial.AddNode("/dev/ttyS0");
  // ttyS0 was removed and added again, yet keeps 2 because its number belongs to the device;
  // ttyACM0 takes the next unused one, 3.
  EXPECT_EQ(Refill(), (std::vector<std::string>{"COM1 (/dev/ttyUSB0)", "COM2 (/dev/ttyS0)", "COM3 (/dev/ttyACM0)"}));

  // An unplugged adapter leaves a gap; its number is not given away.
  serial.RemoveNode("/dev/ttyUSB0");
  serial.AddNode("/dev/ttyUSB1");
  // ttyUSB1 gets 4 although COM1 is no longer listed.
  EXPECT_EQ(Refill(), (std::vector<std::string>{"COM2 (/dev/ttyS0)", "COM3 (/dev/ttyACM0)", "COM4 (/dev/ttyUSB1)"}));
}

// korvane-cli --port COM2: the numbers are the list's, and no port is opened to find
// them (an open raises DTR and RTS, which can reset the board behind the port).
TEST_F(PortList, NumbersWithoutOpeningAreTheListsAndOpenNothing) {
  fakes::FakeNode noHardware;
  noHardware.reportedAbsent = true;
  serial.AddNode("/dev/ttyUSB0");
  serial.AddNode("/dev/ttyUSB1", Failing(platform::OpenError::kInUse));
  serial.AddNode("/dev/ttyS0", noHardware);
  serial.AddNode("/dev/ttyS1");

  NumberPortsWithoutOpening();
  EXPECT_EQ(serial.OpenCount(), 0) << "a port was opened to number it";
  // A copy, taken before the numbering is cleared.
  const std::vector<NumberedPort> numbered = PortNumbers().Entries();
  // Without this, ListPorts would find the numbers already given and the comparison would prove
  // nothing; now it has to number the ports afresh.
  PortNumbers().Clear();
  const std::vector<NumberedPort> listed = ListPorts();
  ASSERT_EQ(numbered.size(), listed.size());
  for (std::size_t i = 0; i < listed.size(); ++i) {
    EXPECT_EQ(numbered[i].number, listed[i].number) << listed[i].device.path;
    EXPECT_EQ(numbered[i].device.path, listed[i].device.path) << "COM" << listed[i].number;
  }
  // ListPorts does probe by opening, so this covers both ways of numbering: the absent port is
  // passed over in each.
  EXPECT_EQ(trace.Lines("open /dev/ttyS0"), std::vector<std::string>{}) << "a port reported absent was probed";
}

TEST_F(PortList, APortChosenByItsComNameIsTheOnlyOneOpened) {
  for (const char* node : {"/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyUSB2"}) serial.AddNode(node);
  ASSERT_EQ(cli::ChosenPort("COM2"), "COM2");
  CheckConnection(dlg, "COM2");  // no device answers
  const std::vector<std::string> opens = trace.Lines("open ");
  // With no opens at all, the loop below would pass without checking anything.
  ASSERT_FALSE(opens.empty()) << "the chosen port was not opened";
  // COM2 is the second node, ttyUSB1. The trace also holds whatever ChosenPort did, so resolving
  // the name must not open a port either.
  for (const std::string& open : opens) EXPECT_EQ(open, "open /dev/ttyUSB1");
}

}  // namespace
