// Whole programming attempts in the real window against the device simulator on a
// pseudo-terminal, in real time: from the choice of the port to the success box, and
// the failure endings that a device can cause.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "ModalWatcher.h"
#include "ProgramResources.h"
#include "Rig.h"
#include "SimulatorProcess.h"
#include "TempDir.h"
#include "device/Identify.h"
#include "firmware/FileSelect.h"
#include "platform/Shutdown.h"
#include "platform/posix/PosixSerial.h"
#include "platform/qt/QtDialogHost.h"
#include "resource.h"
#include "serial/PortBackend.h"
#include "serial/PortNumbering.h"
#include "serial/PortOperations.h"
#include "ui/OstrelDlg.h"
#include "worker/KorvaneThread.h"

namespace {

using namespace afx;
namespace fs = std::filesystem;
using platform::qt::QtDialogSession;

constexpr int kAttemptMs = 120'000;  // an upper bound for one attempt, far above its length

std::vector<char> ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class EndToEnd : public testing::Test {
 protected:
  void SetUp() override {
    fakes::ProgramReset::ResetProgram();
    dir = tempDir_.Path();
    // An image of 20 blocks and a bit, with the device's marker inside.
    std::mt19937 random(7);
    std::vector<char> image(20 * 1024 + 300);
    for (auto& b : image) b = static_cast<char>(random());
    const std::string marker = "Quendralovix";
    std::copy(marker.begin(), marker.end(), image.begin() + 5000);
    firmware = dir / "x_Quendralovix_FIRMWARE_V1P05.bin";
    std::ofstream(firmware, std::ios::binary).write(image.data(), static_cast<std::streamsize>(image.size()));
    received = dir / "received.bin";
    // The machine's own serial ports stay out of the tests: the port list sees a device
    // directory of the test's own.
    fs::create_directories(dir / "dev");
    devices = std::make_unique<platform::PosixSerialBackend>((dir / "dev").string(), (dir / "sys").string());
    SetSerialBackend(devices.get());
  }

  void TearDown() override {
    session.reset();
    EXPECT_TRUE(platform::WaitForThreads(30000)) << "a worker thread did not end";
    fakes::ProgramReset::ResetProgram();
    SetSerialBackend(nullptr);
    device.reset();
  }

  // Starts the simulated device; its terminal's path is what the user types.
  void PowerOn(std::vector<std::string> options) {
    options.insert(options.end(), {"--save", received.string(), "--c-interval", "250", "--reboot-delay", "500"});
    device = std::make_unique<fakes::SimulatorProcess>(options);
    terminal = device->NextPath();
    ASSERT_FALSE(terminal.empty()) << "the simulator did not start";
  }

  void OpenWindow() {
    session = std::make_unique<QtDialogSession>(dlg, guitest::kProgramResources);
    session->Window()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(session->Window()));
  }

  QComboBox* Combo() const { return qobject_cast<QComboBox*>(session->Window()->Control(IDC_COMPORT)); }
  QPushButton* Button(int id) const { return qobject_cast<QPushButton*>(session->Window()->Control(id)); }
  std::string Status() const {
    return qobject_cast<QLabel*>(session->Window()->Control(IDC_STATUS))->text().toStdString();
  }

  // Types the terminal's path into the port field and confirms it with Enter.
  void TypePortAndEnter(const std::string& port) {
    Combo()->setFocus();
    Combo()->lineEdit()->setText(QString::fromStdString(port));
    QTest::keyClick(Combo()->lineEdit(), Qt::Key_Return);
  }

  // Waits until the worker has ended and the window is idle again.
  void WaitForTheAttempt() {
    QTRY_VERIFY_WITH_TIMEOUT(!IsKorvaneThreadRunning(), kAttemptMs);
    QTest::qWait(50);
  }

  void ExpectIdleWindow() {
    EXPECT_EQ(Button(IDOK)->text(), "Exit");
    EXPECT_TRUE(Button(IDOK)->isEnabled());
    EXPECT_TRUE(Combo()->isEnabled());
    EXPECT_FALSE(Button(IDC_START)->isEnabled());
    EXPECT_FALSE(session->Window()->Control(IDC_PROGRESS)->isVisible());
    EXPECT_EQ(g_nRunState, kRunNone);
  }

  void ExpectImageReceived() {
    ASSERT_TRUE(fs::exists(received)) << "the device saved no image";
    EXPECT_EQ(ReadAll(received), ReadAll(firmware)) << "the image in the device differs from the file";
  }

  // A parameterised test's name holds a slash: the directory is not named after it.
  fakes::ScopedTempDir tempDir_{"korvane-e2e"};
  fs::path dir, firmware, received;
  std::unique_ptr<platform::PosixSerialBackend> devices;
  std::unique_ptr<fakes::SimulatorProcess> device;
  std::string terminal;
  COstrelDlg dlg;
  std::unique_ptr<QtDialogSession> session;
  guitest::ModalWatcher watcher;
};

TEST_F(EndToEnd, ApplicationFirmwareIsProgrammedThroughTheBootloaderWithStart) {
  PowerOn({"--state", "app", "--version", "1.02"});
  OpenWindow();
  watcher.QueueFile(firmware.string());
  TypePortAndEnter(terminal);

  ASSERT_GE(watcher.Seen().size(), 1u);
  EXPECT_EQ(watcher.Seen()[0].title, "Quendralovix connected");
  EXPECT_EQ(g_nProgramMode.load(), 2);
  EXPECT_DOUBLE_EQ(g_dDeviceVersion, 1.02);
  EXPECT_EQ(Status(), "Firmware files selected.");
  ASSERT_TRUE(Button(IDC_START)->isEnabled());

  int highest = 0;
  auto* progress = qobject_cast<QProgressBar*>(session->Window()->Control(IDC_PROGRESS));
  QObject::connect(progress, &QProgressBar::valueChanged, [&](int v) { highest = std::max(highest, v); });
  QTest::mouseClick(Button(IDC_START), Qt::LeftButton);
  QTRY_COMPARE_WITH_TIMEOUT(Button(IDOK)->text(), QString("Abort"), 5000);
  QTRY_VERIFY_WITH_TIMEOUT(!Button(IDOK)->isEnabled(), 5000);
  WaitForTheAttempt();

  const auto texts = watcher.Texts();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(watcher.Seen().back().title, "Firmware programming completed");
  EXPECT_EQ(texts.back().rfind("Firmware programming successfully completed.", 0), 0u) << texts.back();
  EXPECT_EQ(Status(), "Firmware programming completed");
  EXPECT_GE(highest, 19);
  ExpectIdleWindow();
  ExpectImageReceived();
}

TEST_F(EndToEnd, DeviceInItsBootloaderIsProgrammedStraightFromTheList) {
  PowerOn({"--state", "bootloader"});
  // The port list shows the device under an ordinary serial device name.
  fs::create_symlink(terminal, dir / "dev" / "ttyUSB0");
  OpenWindow();
  ASSERT_EQ(Combo()->count(), 1);
  EXPECT_EQ(Combo()->itemText(0).toStdString(), "COM1 (" + (dir / "dev" / "ttyUSB0").string() + ")");

  watcher.QueueFile(firmware.string());
  Combo()->setCurrentIndex(0);
  emit Combo()->activated(0);
  EXPECT_EQ(g_nProgramMode.load(), 1);
  WaitForTheAttempt();

  EXPECT_EQ(watcher.Seen().back().title, "Firmware programming completed");
  EXPECT_EQ(Status(), "Firmware programming completed");
  ExpectIdleWindow();
  ExpectImageReceived();
}

struct Failure {
  const char* name;
  std::vector<std::string> device;
  std::vector<std::string> boxes;  // the error boxes, in order
  const char* statusAtEnd;
  // The device's terminal goes away for good: it is chosen from the list by a name that
  // goes with it, as /dev/ttyUSB0 goes with an adapter. A pseudo-terminal's own name
  // can be handed to the next terminal that any other program opens, which the program
  // would then reach.
  bool vanishes = false;
};
void PrintTo(const Failure& f, std::ostream* os) {
  *os << f.name;
}

class EndToEndFailure : public EndToEnd, public testing::WithParamInterface<Failure> {};

TEST_P(EndToEndFailure, EndsWithTheDocumentedMessages) {
  std::vector<std::string> options = GetParam().device;
  if (GetParam().vanishes) options.insert(options.end(), {"--link", (dir / "dev" / "ttyUSB0").string()});
  PowerOn(options);
  OpenWindow();
  watcher.QueueFile(firmware.string());
  if (GetParam().vanishes) {
    ASSERT_EQ(Combo()->count(), 1);
    Combo()->setCurrentIndex(0);
    emit Combo()->activated(0);
    QTRY_VERIFY_WITH_TIMEOUT(Button(IDC_START)->isEnabled(), 10000);
  } else {
    TypePortAndEnter(terminal);
    ASSERT_TRUE(Button(IDC_START)->isEnabled());
  }
  QTest::mouseClick(Button(IDC_START), Qt::LeftButton);
  WaitForTheAttempt();

  std::vector<std::string> errors;
  for (const auto& seen : watcher.Seen()) {
    if (seen.title == "Error") errors.push_back(seen.text);
  }
  EXPECT_EQ(errors, GetParam().boxes);
  EXPECT_EQ(Status(), GetParam().statusAtEnd);
  ExpectIdleWindow();
}

INSTANTIATE_TEST_SUITE_P(
    Devices, EndToEndFailure,
    testing::Values(Failure{"MenuNeverAnswers",
                            {"--state", "bootloader", "--menu-never"},
                            {"Bootloader can not be started!\n\nProgramming failed."},
                            "Programming canceled."},
                    Failure{"TransferRefused",
                            {"--state", "bootloader", "--can-block", "3"},
                            {"Programming failed!\n\nError occurred during programming.\nProgramming canceled."},
                            "Programming canceled."},
                    Failure{"PortGoneForGood",
                            {"--state", "app", "--vanish-on-reboot"},
                            {"Interface can not be reconnected!"},
                            "Programming canceled.",
                            true}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(EndToEnd, ClosingTheWindowDuringARunEndsTheProgramAtOnce) {
  PowerOn({"--state", "app"});
  OpenWindow();
  watcher.QueueFile(firmware.string());
  TypePortAndEnter(terminal);
  QTest::mouseClick(Button(IDC_START), Qt::LeftButton);
  // The worker is in its first pauses, before the switch into the bootloader.
  QTRY_COMPARE_WITH_TIMEOUT(QString::fromStdString(Status()), QString("Preparing programming..."), 10000);

  session->Window()->close();
  ASSERT_TRUE(session->Ended());
  EXPECT_EQ(g_nRunState, kRunClosing);
  session.reset();  // the window is gone

  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(StopForExit(1000));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_FALSE(IsComPortOpen());
  platform::ResetShutdown();
}

}  // namespace
