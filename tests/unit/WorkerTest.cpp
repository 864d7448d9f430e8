// The worker thread: the start sequence and how Run ends an attempt for each run
// state it finds.

#include <gtest/gtest.h>

#include "FakeSerial.h"
#include "FakeWindow.h"
#include "Resources.h"
#include "VirtualClock.h"
#include "app/Language.h"
#include "device/Identify.h"
#include "resource.h"
#include "serial/ComPort.h"
#include "worker/KorvaneThread.h"

namespace {

class WorkerTest : public testing::Test {
 protected:
  void SetUp() override {
    CloseComPort();
    g_nLanguage = 0;
    g_nRunState = kRunNone;
    g_nProgramMode = 0;
    dlg.AttachOps(window);
    window->SetItemText(IDOK, "Exit");
    window->SetItemText(IDC_STATUS, "Firmware files selected.");
  }
  void TearDown() override {
    ASSERT_TRUE(platform::WaitForThreads(10000)) << "a worker thread did not end";
    dlg.DetachOps();
  }

  fakes::Trace trace;
  fakes::VirtualClock clock{&trace};
  fakes::FakeSerialBackend serial{clock, &trace};
  std::shared_ptr<fakes::FakeWindow> window =
      std::make_shared<fakes::FakeWindow>(*res::FindDialog(IDD_KORVANE_DIALOG), &trace);
  CWnd dlg;
};

TEST_F(WorkerTest, StartSequencePreparesTheWindowAndWaitsForTheResume) {
  g_nRunState = kRunFailed;
  CKorvaneThread* worker = BeginKorvaneThread(&dlg);
  ASSERT_NE(worker, nullptr);
  EXPECT_EQ(worker->m_pDlg, &dlg);
  EXPECT_EQ(g_nRunState, kRunNone);
  EXPECT_FALSE(window->Control(IDC_START).enabled);
  EXPECT_TRUE(window->Control(IDC_PROGRESS).visible);
  // Until it is resumed the worker has not touched the window.
  EXPECT_EQ(window->Control(IDOK).text, "Exit");
  EXPECT_TRUE(IsKorvaneThreadRunning());
  worker->ResumeThread();
  ASSERT_TRUE(platform::WaitForThreads(10000));
  EXPECT_FALSE(IsKorvaneThreadRunning());
}

struct RunCase {
  const char* name;
  int runStateAtStart;
  std::uint8_t programMode;
  const char* status;  // nullptr: unchanged
  bool idle;           // the window returned to its idle state
};

void PrintTo(const RunCase& c, std::ostream* os) {
  *os << c.name;
}

class WorkerRunTest : public WorkerTest, public testing::WithParamInterface<RunCase> {};

TEST_P(WorkerRunTest, EndsTheAttemptByTheRunState) {
  const auto& c = GetParam();
  g_nProgramMode = c.programMode;
  CKorvaneThread* worker = BeginKorvaneThread(&dlg);
  ASSERT_NE(worker, nullptr);
  g_nRunState = c.runStateAtStart;
  worker->ResumeThread();
  ASSERT_TRUE(platform::WaitForThreads(10000));

  // No procedure ran: the port was never touched.
  EXPECT_EQ(serial.OpenCount(), 0);
  EXPECT_EQ(window->Control(IDC_STATUS).text, c.status != nullptr ? c.status : "Firmware files selected.");
  if (c.idle) {
    EXPECT_EQ(g_nRunState, kRunNone);
    EXPECT_EQ(window->Control(IDOK).text, "Exit");
    EXPECT_TRUE(window->Control(IDOK).enabled);
    EXPECT_TRUE(window->Control(IDC_COMPORT).enabled);
    EXPECT_FALSE(window->Control(IDC_START).enabled);
    EXPECT_FALSE(window->Control(IDC_PROGRESS).visible);
    EXPECT_FALSE(window->Control(IDC_PROGRESS).enabled);
    EXPECT_EQ(window->Control(IDC_PROGRESS).pos, 0);
  } else {
    // The window is closing: the button says "Abort", disabled, and nothing else moved.
    EXPECT_EQ(g_nRunState, kRunClosing);
    EXPECT_EQ(window->Control(IDOK).text, "Abort");
    EXPECT_FALSE(window->Control(IDOK).enabled);
    EXPECT_TRUE(window->Control(IDC_PROGRESS).visible);
  }
}

INSTANTIATE_TEST_SUITE_P(
    States, WorkerRunTest,
    testing::Values(RunCase{"NoDeviceIdentifiedYet", kRunNone, 0, "Power on, select COM port.", true},
                    RunCase{"UnknownProgramMode", kRunNone, 7, "Power on, select COM port.", true},
                    RunCase{"AbortAskedBeforeStart", kRunFailed, 2, "Programming canceled.", true},
                    RunCase{"CompletedBeforeStart", kRunCompleted, 1, "Firmware programming completed", true},
                    RunCase{"WindowClosing", kRunClosing, 2, nullptr, false}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(WorkerTest, AfterTheWindowHasGoneTheWorkerTouchesNothing) {
  g_nProgramMode = 0;
  CKorvaneThread* worker = BeginKorvaneThread(&dlg);
  ASSERT_NE(worker, nullptr);
  // The window ends before the worker's first step.
  g_nRunState = kRunNone;
  dlg.DetachOps();
  const auto before = trace.Lines("text ").size();
  worker->ResumeThread();
  ASSERT_TRUE(platform::WaitForThreads(10000));
  EXPECT_EQ(trace.Lines("text ").size(), before);
}

}  // namespace
