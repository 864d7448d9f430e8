// The port list with scripted devices: which ports are listed, in which order, under
// which numbers, and that the probing leaves nothing open.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Rig.h"
#include "resource.h"
#include "serial/ComPort.h"
#include "serial/PortList.h"
#include "serial/PortNames.h"

namespace {

fakes::FakeNode Failing(platform::OpenError error) {
  fakes::FakeNode node;
  node.error = error;
  return node;
}

class PortList : public ::testing::Test {
 protected:
  void SetUp() override {
    window_->EnableItem(IDC_COMPORT, false);
    trace_.Clear();
  }

  // The list as the window builds it.
  std::vector<std::string> Refill() {
    FillPortList(wnd_);
    return window_->Control(IDC_COMPORT).items;
  }

  fakes::Rig rig_;
  fakes::Trace& trace_ = rig_.trace;
  fakes::FakeSerialBackend& backend_ = rig_.serial;
  fakes::FakeWindow* const window_ = &rig_.window;
  COstrelDlg& wnd_ = rig_.dlg;
};

TEST_F(PortList, ListsEveryPortThatExistsEvenWhenItCannotBeOpened) {
  backend_.AddNode("/dev/ttyUSB0", {platform::OpenError::kNone, 0, "", "FT232R USB UART"});
  backend_.AddNode("/dev/ttyUSB1", Failing(platform::OpenError::kInUse));
  backend_.AddNode("/dev/ttyACM0", Failing(platform::OpenError::kNoDevice));
  backend_.AddNode("/dev/ttyS0", Failing(platform::OpenError::kOther));
  backend_.AddNode("/dev/ttyS1");

  EXPECT_EQ(Refill(), (std::vector<std::string>{"COM1 (/dev/ttyUSB0, FT232R USB UART)", "COM2 (/dev/ttyUSB1)",
                                                "COM3 (/dev/ttyS0)", "COM4 (/dev/ttyS1)"}));
  const fakes::ControlState combo = window_->Control(IDC_COMPORT);
  EXPECT_EQ(combo.curSel, afx::CB_ERR) << "an item is selected";
  EXPECT_TRUE(combo.enabled);
  EXPECT_EQ(backend_.OpenPortCount(), 0) << "a probe was left open";
}

TEST_F(PortList, ProbesAllPortsBeforeClosingThemThenPausesAndEnablesTheList) {
  backend_.AddNode("/dev/ttyUSB0");
  backend_.AddNode("/dev/ttyACM0", Failing(platform::OpenError::kNoDevice));
  backend_.AddNode("/dev/ttyS0");
  Refill();
  EXPECT_EQ(trace_.Lines(),
            (std::vector<std::string>{"open /dev/ttyUSB0", "open /dev/ttyACM0 failed", "open /dev/ttyS0",
                                      "close /dev/ttyUSB0", "close /dev/ttyS0", "sleep 100", "enable 1001"}));
}

TEST_F(PortList, ClosesTheSharedPortFirstAndDoesNotReopenIt) {
  backend_.AddNode("/dev/ttyUSB0");
  g_nComPort = ComPorts().NumberFor({"/dev/ttyUSB0", "", ""});
  ASSERT_EQ(OpenComPort(wnd_, 1), 1);
  trace_.Clear();

  Refill();
  EXPECT_FALSE(IsComPortOpen());
  const std::vector<std::string> lines = trace_.Lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "close /dev/ttyUSB0");
  EXPECT_EQ(lines[1], "sleep 100");
  EXPECT_EQ(lines[2], "open /dev/ttyUSB0") << "the probe comes after the close";
}

TEST_F(PortList, NoPortsLeavesAnEmptyEnabledList) {
  EXPECT_EQ(Refill(), std::vector<std::string>{});
  EXPECT_TRUE(window_->Control(IDC_COMPORT).enabled);
}

TEST_F(PortList, NoMoreThanFortyPorts) {
  for (int i = 0; i < 45; ++i) backend_.AddNode("/dev/ttyUSB" + std::to_string(i));
  const std::vector<std::string> items = Refill();
  ASSERT_EQ(items.size(), 40u);
  EXPECT_EQ(items.front(), "COM1 (/dev/ttyUSB0)");
  EXPECT_EQ(items.back(), "COM40 (/dev/ttyUSB39)");
  EXPECT_EQ(backend_.OpenPortCount(), 0);
}

TEST_F(PortList, NumbersStayWithTheirDevicesAcrossRefillsAndTheListFollowsTheNumbers) {
  backend_.AddNode("/dev/ttyUSB0");
  backend_.AddNode("/dev/ttyS0");
  EXPECT_EQ(Refill(), (std::vector<std::string>{"COM1 (/dev/ttyUSB0)", "COM2 (/dev/ttyS0)"}));

  // A new adapter comes before the UART among the nodes, but after it among the numbers.
  backend_.RemoveNode("/dev/ttyS0");
  backend_.AddNode("/dev/ttyACM0");
  backend_.AddNode("/dev/ttyS0");
  EXPECT_EQ(Refill(), (std::vector<std::string>{"COM1 (/dev/ttyUSB0)", "COM2 (/dev/ttyS0)", "COM3 (/dev/ttyACM0)"}));

  // An unplugged adapter leaves a gap; its number is not given away.
  backend_.RemoveNode("/dev/ttyUSB0");
  backend_.AddNode("/dev/ttyUSB1");
  EXPECT_EQ(Refill(), (std::vector<std::string>{"COM2 (/dev/ttyS0)", "COM3 (/dev/ttyACM0)", "COM4 (/dev/ttyUSB1)"}));
}

}  // namespace
