// The system's serial devices as the POSIX backend finds them, on directories laid
// out like /dev and /sys whose nodes lead to pseudo-terminals, and the port list
// built from them.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "PtyPair.h"
#include "Resources.h"
#include "Rig.h"
#include "VirtualClock.h"
#include "platform/posix/PosixSerial.h"
#include "resource.h"
#include "serial/PortBackend.h"
#include "serial/PortList.h"
#include "serial/PortNumbering.h"
#include "serial/PortOperations.h"

namespace {

constexpr const char* kFtdiById = "serial/by-id/usb-FTDI_FT232R_USB_UART_A10K4VQX-if00-port0";
constexpr const char* kBootloaderById = "serial/by-id/usb-Quendralovix_Bootloader_0001-if00";

// A USB device in the laid-out /sys: its product string, its serial number if it has
// one, and the tty node's "device" link below it (the interface for ttyACM, the
// adapter's port for ttyUSB).
void AddUsbDevice(const ptytest::TempDir& sys, const std::string& node, const std::string& usbDir,
                  const std::string& deviceBelow, const std::string& product, const std::string& serial = {}) {
  sys.WriteFile(usbDir + "/idVendor", "0403\n");
  sys.WriteFile(usbDir + "/product", product + "\n");
  if (!serial.empty()) sys.WriteFile(usbDir + "/serial", serial + "\n");
  sys.MakeDir(usbDir + "/" + deviceBelow);
  sys.Link("class/tty/" + node + "/device", sys.Path() / usbDir / deviceBelow);
}

class SystemDevices : public ::testing::Test {
 protected:
  void SetUp() override {
    AddUsbDevice(sys_, "ttyUSB0", "devices/pci0000:00/usb1/1-1", "1-1:1.0/ttyUSB0", "FT232R USB UART", "A10K4VQX");
    AddUsbDevice(sys_, "ttyACM0", "devices/pci0000:00/usb1/1-2", "1-2:1.0", "Quendralovix Bootloader");
    sys_.MakeDir("devices/platform/serial8250/tty/ttyS0");
    sys_.Link("class/tty/ttyS0/device", sys_.Path() / "devices/platform/serial8250");
  }

  ptytest::TempDir dev_;
  ptytest::TempDir sys_;
  platform::PosixSerialBackend backend_{dev_.Path().string(), sys_.Path().string()};
};

TEST_F(SystemDevices, CandidatesComeByKindThenByNumberWithStableNameProductAndSerialNumber) {
  ptytest::PtyPair adapter;
  ptytest::PtyPair bootloader;
  for (const char* name : {"ttyS10", "ttyS2", "rfcomm1", "ttyAMA0", "ttyUSB10", "ttyUSB2", "ttyS0"}) {
    dev_.Link(name, dev_.Path() / "nothing");
  }
  for (const char* other : {"tty0", "ttyS", "ttyUSBx", "console", "ttyprintk", "ttyACM0x"}) {
    dev_.Link(other, dev_.Path() / "nothing");
  }
  dev_.Link("ttyUSB0", adapter.SlavePath());
  dev_.Link("ttyACM0", bootloader.SlavePath());
  dev_.Link(kFtdiById, "../../ttyUSB0");
  dev_.Link(kBootloaderById, "../../ttyACM0");

  struct Expected {
    std::string node;
    std::string stableName;
    std::string productName;
    std::string serialNumber{};
  };
  const std::vector<Expected> expected = {
      {"ttyUSB0", dev_ / kFtdiById, "FT232R USB UART", "A10K4VQX"},
      {"ttyUSB2", "", ""},
      {"ttyUSB10", "", ""},
      {"ttyACM0", dev_ / kBootloaderById, "Quendralovix Bootloader"},
      {"ttyAMA0", "", ""},
      {"rfcomm1", "", ""},
      {"ttyS0", "", ""},  // a UART: no USB product
      {"ttyS2", "", ""},
      {"ttyS10", "", ""},
  };
  const std::vector<platform::SerialCandidate> found = backend_.ListCandidates();
  ASSERT_EQ(found.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("candidate " + std::to_string(i) + ", expected " + expected[i].node);
    EXPECT_EQ(found[i].path, dev_ / expected[i].node);
    EXPECT_EQ(found[i].stableName, expected[i].stableName);
    EXPECT_EQ(found[i].productName, expected[i].productName);
    EXPECT_EQ(found[i].usbSerialNumber, expected[i].serialNumber);
  }
}

TEST_F(SystemDevices, ATypedPathIsDescribedLikeTheNodeItLeadsTo) {
  ptytest::PtyPair bootloader;
  dev_.Link("ttyACM0", bootloader.SlavePath());
  dev_.Link(kBootloaderById, "../../ttyACM0");

  const platform::SerialCandidate byNode = backend_.Describe(dev_ / "ttyACM0");
  EXPECT_EQ(byNode.stableName, dev_ / kBootloaderById);
  EXPECT_EQ(byNode.productName, "Quendralovix Bootloader");

  const platform::SerialCandidate byStableName = backend_.Describe(dev_ / kBootloaderById);
  EXPECT_EQ(byStableName.path, dev_ / "ttyACM0");
  EXPECT_EQ(byStableName.stableName, dev_ / kBootloaderById);

  const platform::SerialCandidate unknown = backend_.Describe("/dev/ttyUSB-korvane-absent");
  EXPECT_EQ(unknown.path, "/dev/ttyUSB-korvane-absent");
  EXPECT_EQ(unknown.stableName, "");
  EXPECT_EQ(unknown.productName, "");
}

// A UART the kernel keeps a node for without hardware says so in sysfs, and the port list
// (and korvane-cli --port COMn) leaves it out without opening it.
TEST_F(SystemDevices, AUartOfUnknownTypeIsKnownAbsentWithoutAnOpen) {
  sys_.WriteFile("class/tty/ttyS0/type", "4\n");  // a 16550A
  sys_.WriteFile("class/tty/ttyS1/type", "0\n");  // PORT_UNKNOWN
  const std::vector<std::pair<std::string, bool>> nodes = {{"ttyS0", false}, {"ttyS1", true}, {"ttyUSB0", false}};
  for (const auto& [node, absent] : nodes) {
    // The nodes lead nowhere: any attempt to open one would fail, not tell.
    dev_.Link(node, dev_.Path() / "nothing");
    EXPECT_EQ(backend_.KnownAbsent({dev_ / node, "", ""}), absent) << node;
  }
}

class PortListOnSystemDevices : public SystemDevices {
 protected:
  void SetUp() override {
    SystemDevices::SetUp();
    SetSerialBackend(&backend_);
  }
  void TearDown() override {
    fakes::ProgramReset::ResetProgram();
    SetSerialBackend(nullptr);
  }

  fakes::VirtualClock clock_;
  fakes::WindowRig windowRig_;
  fakes::FakeWindow* const window_ = windowRig_.window.get();
  COstrelDlg& wnd_ = windowRig_.dlg;
};

TEST_F(PortListOnSystemDevices, ListsFreeAndBusyPortsButNotAbsentOnesAndLeavesNoProbeOpen) {
  ptytest::PtyPair free;
  ptytest::PtyPair busy;
  ptytest::PtyPair uart;
  dev_.Link("ttyUSB0", free.SlavePath());
  dev_.Link("ttyUSB1", busy.SlavePath());
  dev_.Link("ttyACM0", dev_.Path() / "unplugged");  // its node has gone
  dev_.Link("ttyS3", uart.SlavePath());
  const platform::OpenResult holder = backend_.Open(dev_ / "ttyUSB1");
  ASSERT_TRUE(holder.port) << holder.reason;

  // The shared port is open on the UART, chosen earlier, before the list is built.
  g_nComPort = PortNumbers().NumberFor({dev_ / "ttyS3", "", ""});
  ASSERT_EQ(OpenComPort(wnd_, 0), 1);
  window_->ComboResetContent(IDC_COMPORT);
  window_->EnableItem(IDC_COMPORT, false);
  FillPortList(wnd_);

  EXPECT_FALSE(IsComPortOpen()) << "the shared port was left open";
  const fakes::ControlState combo = window_->Control(IDC_COMPORT);
  EXPECT_EQ(combo.items, (std::vector<std::string>{"COM1 (" + (dev_ / "ttyS3") + ")",
                                                   "COM2 (" + (dev_ / "ttyUSB0") + ", FT232R USB UART)",
                                                   "COM3 (" + (dev_ / "ttyUSB1") + ")"}));
  EXPECT_EQ(combo.curSel, afx::CB_ERR) << "an item is selected";
  EXPECT_TRUE(combo.enabled);

  for (const char* node : {"ttyUSB0", "ttyS3"}) {
    const platform::OpenResult again = backend_.Open(dev_ / node);
    EXPECT_TRUE(again.port) << node << " is still held by a probe: " << again.reason;
  }
}

}  // namespace
