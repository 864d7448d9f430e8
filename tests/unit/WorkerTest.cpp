// The worker thread: the start sequence and how Run ends an attempt for each run
// state it finds.

#include <gtest/gtest.h>

#include "Rig.h"
#include "resource.h"
#include "serial/PortOperations.h"
#include "worker/KorvaneThread.h"

namespace {

using namespace afx;

// Each test builds one worker on the rig's dialog, resumes it and waits for it to end before
// reading the window, so the checks don't race with the worker.
class WorkerTest : public fakes::RigTest {
 protected:
  // These texts are the baseline: a run that leaves the status alone must still show "Firmware
  // files selected." at the end.
  void SetUp() override {
    window->SetItemText(IDOK, "Exit");
    window->SetItemText(IDC_STATUS, "Firmware files selected.");
  }
  void TearDown() override {
    // The hold is lifted before the wait, because a test that stopped at a failed ASSERT may have
    // left it on, and a worker held at a window call could not end.
    window->HoldOtherThreads(false);
    ASSERT_TRUE(platform::WaitForThreads(10000)) << "a worker thread did not end";
  }
};

TEST_F(WorkerTest, WorkerIsCreatedSuspendedAndTouchesNothingBeforeTheResume) {
  // Starting from kRunFailed makes the later kRunNone check prove a reset by BeginKorvaneThread,
  // not a leftover value.
  g_nRunState = kRunFailed;
  CKorvaneThread* worker = BeginKorvaneThread(dlg);
  ASSERT_NE(worker, nullptr);
  EXPECT_EQ(worker->m_pDlg, &dlg);
  EXPECT_EQ(g_nRunState, kRunNone);
  EXPECT_EQ(window->Control(IDOK).text, "Exit");
  EXPECT_TRUE(IsKorvaneThreadRunning());
  worker->ResumeThread();
  ASSERT_TRUE(platform::WaitForThreads(10000));
  EXPECT_FALSE(IsKorvaneThreadRunning());
}

TEST_F(WorkerTest, StartButtonPreparesTheWindowBeforeTheWorkerGetsToIt) {
  g_nRunState = kRunFailed;
  window->EnableItem(IDC_START, true);
  // The worker's calls wait until the window's thread is free again.
  window->HoldOtherThreads(true);
  dlg.OnBnClickedStart();
  EXPECT_EQ(g_nRunState, kRunNone);
  EXPECT_FALSE(window->Control(IDC_START).enabled);
  EXPECT_FALSE(window->Control(IDC_COMPORT).enabled);
  EXPECT_TRUE(window->Control(IDC_PROGRESS).visible);
  EXPECT_EQ(window->Control(IDOK).text, "Exit");
  window->HoldOtherThreads(false);
  ASSERT_TRUE(platform::WaitForThreads(10000));
  EXPECT_EQ(window->Control(IDOK).text, "Exit") << "the run ended and gave the window back";
  EXPECT_TRUE(window->Control(IDC_COMPORT).enabled);
}

// One row per run state found at the start. The name also becomes part of the test's name, so it
// must be unique and hold only letters, digits or underscores.
struct RunCase {
  const char* name;
  int runStateAtStart;
  std::uint8_t programMode;
  const char* status;  // nullptr: unchanged
  bool idle;           // the window returned to its idle state
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of RunCase;
// failures then show the row's name instead of its raw bytes.
void PrintTo(const RunCase& c, std::ostream* os) {
  *os << c.name;
}

class WorkerRunTest : public WorkerTest, public testing::WithParamInterface<RunCase> {};

TEST_P(WorkerRunTest, EndsTheAttemptByTheRunState) {
  const auto& c = GetParam();
  g_nProgramMode = c.programMode;
  window->ShowItem(IDC_PROGRESS, SW_SHOWNORMAL);  // as the START handler leaves it
  CKorvaneThread* worker = BeginKorvaneThread(dlg);
  ASSERT_NE(worker, nullptr);
  // Set only now, since BeginKorvaneThread puts the state back to kRunNone; set earlier, each row
  // would run as kRunNone. The worker is still suspended, so it can't read the old value.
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

// The state decides before the mode does: kRunFailed with mode 2 ends as "Programming canceled."
// without opening the port, while under kRunNone modes 0 and 7 end alike.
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
  CKorvaneThread* worker = BeginKorvaneThread(dlg);
  ASSERT_NE(worker, nullptr);
  // The window ends before the worker's first step.
  g_nRunState = kRunNone;
  dlg.DetachOps();
  // Counted after the worker's creation and just before the resume, so that an equal count at the
  // end means the worker itself set no text.
  const auto before = trace.Lines("text ").size();
  worker->ResumeThread();
  ASSERT_TRUE(platform::WaitForThreads(10000));
  EXPECT_EQ(trace.Lines("text ").size(), before);
}

}  // namespace
