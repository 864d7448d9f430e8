// Choosing a port: the connection check behind the list and behind Enter, and the
// state of the window's controls at the end of each path.

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>

#include "Rig.h"
#include "resource.h"
#include "serial/PortNumbering.h"
#include "serial/PortOperations.h"
#include "worker/KorvaneThread.h"

namespace {

using namespace afx;

namespace fs = std::filesystem;

constexpr const char* kPort = "/dev/ttyUSB0";
constexpr const char* kOtherPort = "/dev/ttyUSB1";

// A device running its application firmware, version 1.02.
void ApplicationFirmware(fakes::FakeSerialPort& port, const std::vector<std::uint8_t>& written) {
  const std::string text(written.begin(), written.end());
  if (text.find("?version") != std::string::npos) port.Send("\r\nQuendralovix Korvane firmware 1.02,build 7\r\n", 5);
}

struct Controls {
  bool exitEnabled;
  bool comboEnabled;
  bool startEnabled;
  bool progressVisible;
  std::string status;
};

class ConnectionCheckTest : public fakes::RigTest {
 protected:
  void SetUp() override {
    serial.AddNode(kPort);
    serial.AddNode(kOtherPort);
    serial.SetPeer(ApplicationFirmware);
    dir = fs::temp_directory_path() / ("korvane-check-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    firmware = (dir / "x_Quendralovix_FIRMWARE_V1P05.bin").string();
    std::ofstream(firmware, std::ios::binary) << "image of the Quendralovix firmware";

    dlg.OnInitDialog();
    window->SetFocusId(IDOK);
    trace.Clear();  // the port list's probes are not part of the checks
  }

  void TearDown() override {
    window->HoldOtherThreads(false);
    ASSERT_TRUE(platform::WaitForThreads(20000)) << "a worker thread did not end";
    fs::remove_all(dir);
  }

  Controls Now() const {
    return {window->Control(IDOK).enabled, window->Control(IDC_COMPORT).enabled, window->Control(IDC_START).enabled,
            window->Control(IDC_PROGRESS).visible, window->Control(IDC_STATUS).text};
  }

  void ExpectControls(const Controls& e) const {
    const Controls n = Now();
    EXPECT_EQ(n.exitEnabled, e.exitEnabled) << "Exit/Abort enabled";
    EXPECT_EQ(n.comboEnabled, e.comboEnabled) << "combo box enabled";
    EXPECT_EQ(n.startEnabled, e.startEnabled) << "START enabled";
    EXPECT_EQ(n.progressVisible, e.progressVisible) << "progress bar shown";
    EXPECT_EQ(n.status, e.status) << "status line";
  }

  std::vector<std::string> BoxTexts() const {
    std::vector<std::string> texts;
    for (const auto& b : window->MessageBoxes()) texts.push_back(b.text);
    return texts;
  }

  // Picks list item index; the worker that the check may start is held until released.
  void Pick(int index) {
    window->HoldOtherThreads(true);
    window->PickComboItem(IDC_COMPORT, index);
    dlg.OnCbnSelendokComPort();
  }

  void Type(const std::string& text) {
    window->SetItemText(IDC_COMPORT, text);
    window->SetFocusId(IDC_COMPORT);
    dlg.OnBnClickedOk();
  }

  fakes::FakeDialogHost host;
  fs::path dir;
  std::string firmware;
};

TEST_F(ConnectionCheckTest, ListShowsTheSystemsPorts) {
  EXPECT_EQ(window->Control(IDC_COMPORT).items,
            (std::vector<std::string>{"COM1 (/dev/ttyUSB0)", "COM2 (/dev/ttyUSB1)"}));
}

TEST_F(ConnectionCheckTest, PickedPortWithAcceptedFileStartsTheWorkerAfterClosingThePort) {
  window->QueueFileDialogAnswer(firmware);
  Pick(0);

  EXPECT_EQ(g_nComPort, 1);
  EXPECT_EQ(BoxTexts().size(), 1u);  // the connection message
  EXPECT_EQ(window->MessageBoxes()[0].caption, "Quendralovix connected");
  EXPECT_EQ(window->MessageBoxes()[0].type, MB_ICONINFORMATION);
  EXPECT_EQ(window->Control(IDC_COMPORT).text, "COM1 (/dev/ttyUSB0)");
  ExpectControls({true, false, false, true, "Firmware files selected."});
  EXPECT_EQ(g_strFirmwarePath, firmware);
  EXPECT_FALSE(IsComPortOpen()) << "the handler leaves the port closed for the worker";
  EXPECT_TRUE(IsKorvaneThreadRunning());

  // The worker only now gets to the window; its first port operation comes after the
  // handler's close.
  const auto lines = trace.Lines();
  const auto handlerClose = std::find(lines.begin(), lines.end(), std::string("close ") + kPort);
  ASSERT_NE(handlerClose, lines.end());
  window->HoldOtherThreads(false);
  ASSERT_TRUE(platform::WaitForThreads(20000));
  const auto after = trace.Lines();
  const auto reopen =
      std::find(after.begin() + (handlerClose - lines.begin()), after.end(), std::string("open ") + kPort);
  EXPECT_NE(reopen, after.end()) << "the worker reopened the port after the handler had closed it";
}

TEST_F(ConnectionCheckTest, NothingPickedShowsTheSelectionErrorAndLeavesExitDisabled) {
  window->HoldOtherThreads(true);
  dlg.OnCbnSelendokComPort();
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Error in the selection of the COM port."});
  EXPECT_EQ(window->MessageBoxes()[0].caption, "Error");
  EXPECT_EQ(window->MessageBoxes()[0].type, MB_ICONERROR);
  ExpectControls({false, true, false, false, "Power on, select COM port."});
  EXPECT_EQ(serial.OpenCount(), 2);  // only the two probes of the port list
}

TEST_F(ConnectionCheckTest, PortInUseShowsOneBoxThenTheSelectionStartsTheWorker) {
  serial.Node(kPort).error = platform::OpenError::kInUse;
  Pick(0);
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{
                            "Choosen port is currently used by another application.\n\nIs another program accessing "
                            "the COM port?"});
  // The fifth failed open ends the check; the worker is started all the same, and
  // holds the list while it runs.
  ExpectControls({true, false, false, true, "Connection error!"});
  window->HoldOtherThreads(false);
  ASSERT_TRUE(platform::WaitForThreads(20000));
  // No device was ever identified: the worker only returns the window to idle.
  ExpectControls({true, true, false, false, "Power on, select COM port."});
}

TEST_F(ConnectionCheckTest, SilentDeviceGivesTheNotFoundErrorAndTheListBack) {
  serial.SetPeer(nullptr);
  Pick(0);
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Quendralovix not found!"});
  ExpectControls({true, true, false, false, "Programming canceled."});
  EXPECT_TRUE(IsComPortOpen()) << "the port stays open after a failed identification";
  EXPECT_FALSE(IsKorvaneThreadRunning());
}

TEST_F(ConnectionCheckTest, CancelledFileDialogGivesTheListBack) {
  Pick(0);
  EXPECT_EQ(window->FileDialogs().size(), 1u);
  ExpectControls({true, true, false, false, "Programming canceled."});
  EXPECT_TRUE(IsComPortOpen());
  EXPECT_FALSE(IsKorvaneThreadRunning());
}

TEST_F(ConnectionCheckTest, SecondPortIsOpenedOnlyAfterTheFirstWasClosed) {
  Pick(0);  // connected, file dialog cancelled: COM1 stays open
  ASSERT_TRUE(IsComPortOpen());
  trace.Clear();
  Pick(1);
  const auto lines = trace.Lines();
  const auto closeFirst = std::find(lines.begin(), lines.end(), std::string("close ") + kPort);
  const auto openSecond = std::find(lines.begin(), lines.end(), std::string("open ") + kOtherPort);
  ASSERT_NE(closeFirst, lines.end());
  EXPECT_LT(closeFirst - lines.begin(), openSecond - lines.begin());
  EXPECT_EQ(g_nComPort, 2);
  EXPECT_EQ(serial.OpenPortCount(), 1);
}

TEST_F(ConnectionCheckTest, EnterOnATypedPortEnablesStartAndKeepsThePortOpen) {
  window->QueueFileDialogAnswer(firmware);
  Type("COM1");
  ExpectControls({true, false, true, false, "Firmware files selected."});
  EXPECT_TRUE(IsComPortOpen());
  EXPECT_FALSE(IsKorvaneThreadRunning());
  EXPECT_EQ(g_nProgramMode, 2);
}

TEST_F(ConnectionCheckTest, EnterAfterFiveFailedOpensLeavesNothingToStart) {
  serial.Node(kPort).error = platform::OpenError::kOther;
  Type("COM1");
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Error while initializing COM port.\n\nChoosen port is not available "
                                                 "or currently used by another program."});
  ExpectControls({true, true, false, false, "Connection error!"});
}

// A run only ever programs the device and the file that its own check identified and
// accepted: nothing of an earlier check carries over.
TEST_F(ConnectionCheckTest, ACheckThatCannotConnectForgetsTheEarlierDeviceAndFile) {
  window->QueueFileDialogAnswer(firmware);
  Type("COM1");
  ASSERT_EQ(g_nProgramMode, kModeApplication);
  serial.Node(kOtherPort).error = platform::OpenError::kInUse;
  const int opensBefore = serial.OpenCount();

  Pick(1);  // five failed opens of COM2, then the worker starts all the same
  window->HoldOtherThreads(false);
  ASSERT_TRUE(platform::WaitForThreads(20000));

  EXPECT_EQ(serial.OpenCount() - opensBefore, 5) << "the worker went on to program COM2";
  EXPECT_EQ(g_nProgramMode, kModeNone);
  EXPECT_TRUE(g_strFirmwarePath.empty());
  ExpectControls({true, true, false, false, "Power on, select COM port."});
}

TEST_F(ConnectionCheckTest, StartIsEnabledOnlyWhileTheLastCheckHasAcceptedAFile) {
  window->QueueFileDialogAnswer(firmware);
  Type("COM1");
  ASSERT_TRUE(window->Control(IDC_START).enabled);
  Type("COM1");  // this time the file dialog is cancelled
  ExpectControls({true, true, false, false, "Programming canceled."});
  EXPECT_TRUE(g_strFirmwarePath.empty());
}

TEST_F(ConnectionCheckTest, TypedDevicePathIsTriedAsAPortOfItsOwn) {
  serial.AddNode("/dev/pts/7");
  window->QueueFileDialogAnswer(firmware);
  Type("/dev/pts/7");
  EXPECT_EQ(g_nComPort, 3);
  EXPECT_TRUE(IsComPortOpen());
  ExpectControls({true, false, true, false, "Firmware files selected."});
}

TEST_F(ConnectionCheckTest, TypedRemotePortIsTriedInFull) {
  const std::string name = "rfc2217://device-server.example.org:4000";  // far more than 14 characters
  serial.AddNode(name);
  window->QueueFileDialogAnswer(firmware);
  Type(name);
  EXPECT_EQ(g_nComPort, 3);
  ASSERT_TRUE(IsComPortOpen());
  EXPECT_EQ(serial.LastPort()->Path(), name);
  ExpectControls({true, false, true, false, "Firmware files selected."});
}

struct TypedText {
  const char* typed;
  std::int32_t number;  // g_nComPort afterwards
  bool selectionError;  // the box with entry 8
  bool exitEnabled;     // afterwards
};

void PrintTo(const TypedText& c, std::ostream* os) {
  *os << c.typed;
}

class TypedTextTest : public ConnectionCheckTest, public testing::WithParamInterface<TypedText> {};

TEST_P(TypedTextTest, NumberIsReadAfterCom) {
  serial.SetPeer(nullptr);
  Type(GetParam().typed);
  EXPECT_EQ(g_nComPort, GetParam().number);
  const auto boxes = BoxTexts();
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes[0] == "Error in the selection of the COM port.", GetParam().selectionError) << boxes[0];
  EXPECT_EQ(window->Control(IDOK).enabled, GetParam().exitEnabled);
  if (GetParam().selectionError) {
    EXPECT_EQ(trace.Lines("open "), std::vector<std::string>{}) << "a port was tried";
  }
}

// A text with "COM" but no number leaves Exit disabled until a later check; one without
// "COM" is no port choice at all, and nothing runs: Exit is enabled again.
INSTANTIATE_TEST_SUITE_P(
    Texts, TypedTextTest,
    testing::Values(TypedText{"COM2", 2, false, true}, TypedText{"COM12", 12, false, true},
                    TypedText{"COM1 (/dev/ttyUSB0)", 1, false, true}, TypedText{"COM", 0, true, false},
                    TypedText{"COM0", 0, true, false}, TypedText{"xCOM1", 0, true, false},
                    TypedText{"COM 2", 2, false, true}, TypedText{"COM2x", 0, true, false},
                    TypedText{"COM2.5", 0, true, false}, TypedText{"COM2147483648", 0, true, false},
                    TypedText{"COM99999999999", 0, true, false}, TypedText{"Select Port...", 0, true, true},
                    TypedText{"", 0, true, true}, TypedText{"rfc2217://host:65536", 0, true, true},
                    TypedText{"socket://host", 0, true, true}, TypedText{"rfc2217://COM1:4000/x", 0, true, true}));

// The largest number a COM name can carry is tried as itself, never as a number cut
// from its name.
TEST_F(ConnectionCheckTest, TypedComNumberAtIntMaxOpensThatPortAndNoOther) {
  serial.SetSystemComNames(true);  // every number is a port of the system's own
  Type("COM2147483647");
  EXPECT_EQ(g_nComPort, INT_MAX);
  EXPECT_EQ(trace.Lines("open "), std::vector<std::string>(5, "open COM2147483647 failed"));
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Error while initializing COM port.\n\nChoosen port is not available "
                                                 "or currently used by another program."});
}

// An image that the device's flash cannot hold is refused by the window's check: the
// device gets nothing but the identification, and no worker starts to switch it into
// its bootloader.
TEST_F(ConnectionCheckTest, ImageTooLargeForTheFlashIsRefusedBeforeTheDeviceIsSwitched) {
  const fs::path tooLarge = dir / "x_Quendralovix_FIRMWARE_V1P05_large.bin";
  std::ofstream(tooLarge, std::ios::binary) << "image of the Quendralovix firmware";
  fs::resize_file(tooLarge, 492 * 1024 + 1);  // one small block more than the flash holds
  window->QueueFileDialogAnswer(tooLarge.string());
  Pick(0);

  ASSERT_EQ(BoxTexts().size(), 2u);
  EXPECT_EQ(BoxTexts()[1], "Selected Firmware is not compatible with the Quendralovix.\n\nProgramming canceled.");
  EXPECT_FALSE(IsKorvaneThreadRunning()) << "a worker was started for the refused image";
  ExpectControls({true, true, false, false, "Programming canceled."});
  window->HoldOtherThreads(false);
  ASSERT_TRUE(platform::WaitForThreads(20000));
  for (const auto& port : serial.Ports()) {
    for (const auto& write : port->Writes()) {
      const std::string text(write.begin(), write.end());
      EXPECT_TRUE(text == "\r" || text == "\r?version\r")
          << "sent to the device: " << fakes::HexBytes(write.data(), write.size());
    }
  }
}

}  // namespace
