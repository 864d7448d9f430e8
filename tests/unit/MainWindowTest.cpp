// The main window on a recording window: initial state in each language, the system
// menu, the exit paths and the abort request, the About box, the minimised icon.

#include <gtest/gtest.h>

#include "LocaleEnvironment.h"
#include "Rig.h"
#include "resource.h"
#include "serial/PortNumbering.h"
#include "serial/PortOperations.h"
#include "worker/KorvaneThread.h"

namespace {

using namespace afx;

// RigTest supplies the dialog dlg, its recording window and the fake serial port and clock. Tests
// call Init() themselves rather than in SetUp, so that a test can first set a locale or take away
// the system menu, both of which must be in place when OnInitDialog runs.
class MainWindowTest : public fakes::RigTest {
 protected:
  // OnInitDialog as the framework runs it: the focus then goes to the Exit button.
  void Init() {
    // A failed ASSERT returns from Init() alone; the focus is then not set, but the body of the
    // calling test still runs on.
    ASSERT_TRUE(dlg.OnInitDialog());
    window->SetFocusId(IDOK);
  }

  // Opens a port for the window, as a connection check would have left it.
  void OpenPort() {
    // The node has to exist before Open is asked for it. The two globals are set directly rather
    // than through OpenComPort, so its purge and error box stay out of the exit tests.
    serial.AddNode("/dev/ttyUSB0");
    g_nComPort = PortNumbers().NumberFor({"/dev/ttyUSB0", "", ""});
    g_hComPort.Set(serial.Open("/dev/ttyUSB0").port);
  }

  // Keeps the ids of the dialogs shown, in order, and can play the user of a dialog through
  // SetUser.
  fakes::FakeDialogHost host;
};

// One row per locale with the texts that may differ. START is not among them, because the same
// word is expected in all three rows.
struct InitialTexts {
  const char* lang;
  const char* label;
  const char* status;
  const char* portGroup;
  const char* programmingGroup;
  const char* exit;
  const char* comboEdit;
};

// GoogleTest finds PrintTo through the namespace of the type and uses it to show the row in
// messages; otherwise it would print the struct's raw bytes.
void PrintTo(const InitialTexts& c, std::ostream* os) {
  *os << c.lang;
}

class MainWindowLanguageTest : public MainWindowTest, public testing::WithParamInterface<InitialTexts> {};

TEST_P(MainWindowLanguageTest, StartsWithEveryControlInItsInitialState) {
  // Set before Init(), since OnInitDialog fills in the texts, and kept alive to the end of the
  // test.
  fakes::LocaleEnvironment env(GetParam().lang);
  if (!env.InEffect()) GTEST_SKIP() << env.NotInEffectReason();
  Init();
  const auto& t = GetParam();
  struct Expected {
    int id;
    std::string text;
    bool visible;
    bool enabled;
  };
  // START is visible but disabled, as no port is chosen yet. The progress bar is the reverse:
  // hidden, though enabled.
  const Expected expected[] = {
      {IDOK, t.exit, true, true},
      {IDC_COMPORT, t.comboEdit, true, true},
      {IDC_START, "START", true, false},
      {IDC_PROGRESS, "", false, true},
      {IDC_STATUS, t.status, true, true},
      {IDC_GROUP_PORT, t.portGroup, true, true},
      {IDC_GROUP_PROGRAMMING, t.programmingGroup, true, true},
      {IDC_STATUS_LABEL, t.label, true, true},
  };
  for (const auto& e : expected) {
    const auto c = window->Control(e.id);
    EXPECT_EQ(c.text, e.text) << "control " << e.id;
    EXPECT_EQ(c.visible, e.visible) << "control " << e.id;
    EXPECT_EQ(c.enabled, e.enabled) << "control " << e.id;
  }
  const auto progress = window->Control(IDC_PROGRESS);
  EXPECT_EQ(progress.rangeLow, 0);
  EXPECT_EQ(progress.rangeHigh, 100);
  EXPECT_EQ(progress.pos, 0);
  // CB_ERR means that no list item is selected, so the text in the combo box is a prompt and not a
  // port.
  EXPECT_EQ(window->Control(IDC_COMPORT).curSel, CB_ERR);
  EXPECT_TRUE(window->MessageBoxes().empty());
}

// French has no texts of its own here and expects the English ones. The first two letters (en, de,
// fr) name the tests and must stay unique, as GoogleTest refuses duplicate names.
INSTANTIATE_TEST_SUITE_P(
    Rows, MainWindowLanguageTest,
    testing::Values(InitialTexts{"en_US.UTF-8", "State:", "Power on, select COM port.", "1. Select COM port",
                                 "2. Start Firmware Programming", "Exit", "Select Port..."},
                    InitialTexts{"de_XX.UTF-8", "Status:", "Quendralovix einschalten, Schnittstelle w\xC3\xA4hlen.",
                                 "1. Schnittstelle w\xC3\xA4hlen: COM", "2. Firmware-Programmierung starten", "Ende",
                                 "W\xC3\xA4hle Port..."},
                    InitialTexts{"fr_XX.UTF-8", "State:", "Power on, select COM port.", "1. Select COM port",
                                 "2. Start Firmware Programming", "Exit", "Select Port..."}),
    [](const auto& tc) { return std::string(tc.param.lang).substr(0, 2); });

TEST_F(MainWindowTest, AddsTheAboutEntryToTheSystemMenuAndSetsItsIcon) {
  Init();
  // The 16 is 0x0010, the first of the command ids that open the About box. The literal is split
  // after \xBC because a hex escape takes in all hex digits that follow, and the b and e of "ber"
  // are such digits.
  EXPECT_EQ(window->SystemMenu(), (std::vector<std::string>{"-",
                                                            "16 &Info \xC3\xBC"
                                                            "ber Korvane..."}));
  EXPECT_EQ(window->Icons(), (std::map<bool, HICON>{{false, IDR_MAINFRAME}, {true, IDR_MAINFRAME}}));
  EXPECT_EQ(dlg.OnQueryDragIcon(), IDR_MAINFRAME);
}

TEST_F(MainWindowTest, WithoutASystemMenuNoEntryIsAdded) {
  window->SetHasSystemMenu(false);
  Init();
  EXPECT_TRUE(window->SystemMenu().empty());
}

TEST_F(MainWindowTest, AboutBoxOpensForSystemCommands0x10To0x1FOnly) {
  Init();
  // These sixteen ids differ in their low four bits alone, which Windows keeps for its own use in
  // system commands, so all of them must count as the About entry.
  for (UINT id = 0x0010; id <= 0x001F; ++id) dlg.OnSysCommand(id, 0);
  EXPECT_EQ(host.Shown(), std::vector<int>(16, IDD_ABOUTBOX));
  EXPECT_TRUE(window->DefaultSysCommands().empty());
  // Every other command (moving, minimising, closing...) is the window system's own.
  const std::vector<UINT> others = {0x0000u, 0x0020u, 0x002Fu, 0xF060u, 0xF020u};
  // 0x0020 lies just past the About range. The count of boxes must stay at 16 while all five ids
  // reach the default handling in the same order.
  for (UINT id : others) dlg.OnSysCommand(id, 0);
  EXPECT_EQ(host.Shown().size(), 16u);
  EXPECT_EQ(window->DefaultSysCommands(), others);
}

TEST_F(MainWindowTest, AboutBoxClosedAnyWayLeavesTheWindowAsItWas) {
  Init();
  const auto before = window->Control(IDC_STATUS).text;
  const std::pair<const char*, std::function<void(CDialogEx&)>> closes[] = {
      {"OK", [](CDialogEx& d) { d.OnCommand(IDOK, BN_CLICKED); }},
      {"Esc", [](CDialogEx& d) { d.OnCommand(IDCANCEL, BN_CLICKED); }},
      {"close box", [](CDialogEx& d) { d.OnClose(); }},
  };
  for (const auto& [how, close] : closes) {
    int result = 0;
    // The callback plays the user while the box is open. close is a structured binding, so it is
    // captured by a named copy, as not every compiler lets a lambda capture one directly.
    host.SetUser(IDD_ABOUTBOX, [&, close = close](CDialogEx& about, fakes::FakeWindow& aboutWindow) {
      EXPECT_EQ(aboutWindow.Control(IDOK).text, "OK");
      close(about);
      // -1 stands for a box that has no end result after the close action; the check below rejects
      // it.
      result = aboutWindow.EndResult().value_or(-1);
    });
    dlg.OnSysCommand(IDM_ABOUTBOX, 0);
    EXPECT_NE(result, -1) << how;
    EXPECT_EQ(window->Control(IDC_STATUS).text, before) << how;
    EXPECT_FALSE(window->EndResult().has_value()) << how;
    EXPECT_EQ(g_nRunState, kRunNone) << how;
  }
}

// One way of leaving the program, run on a fresh window with or without an open port.
struct ExitPath {
  const char* name;
  std::function<void(COstrelDlg&)> act;
  bool portOpen;
  std::uint64_t pausesMs;  // the path's own wait plus the close's
};

void PrintTo(const ExitPath& c, std::ostream* os) {
  *os << c.name;
}

class MainWindowExitTest : public MainWindowTest, public testing::WithParamInterface<ExitPath> {};

TEST_P(MainWindowExitTest, EndsTheDialogWithTheRunStateOneAndThePortClosed) {
  Init();
  // Opened before the clock is read below, so that the measured pause belongs to the exit path
  // alone.
  if (GetParam().portOpen) OpenPort();
  const auto statusBefore = window->Control(IDC_STATUS).text;
  const auto sleptBefore = clock.SleptMs();

  GetParam().act(dlg);

  EXPECT_EQ(window->EndResult(), IDOK);
  EXPECT_EQ(g_nRunState, kRunClosing);
  EXPECT_FALSE(IsComPortOpen());
  EXPECT_EQ(serial.OpenPortCount(), 0);
  EXPECT_EQ(clock.SleptMs() - sleptBefore, GetParam().pausesMs);
  // An exit leaves the status text alone, unlike the abort request, which writes its own.
  EXPECT_EQ(window->Control(IDC_STATUS).text, statusBefore);
}

// Closing an open port adds 100 ms to the path's own wait: the Exit button and the close box take
// 100 and become 200, while Escape takes 0 and becomes 100.
INSTANTIATE_TEST_SUITE_P(
    Paths, MainWindowExitTest,
    testing::Values(ExitPath{"EnterOnExitButton", [](COstrelDlg& d) { d.OnBnClickedOk(); }, false, 100},
                    ExitPath{"EnterOnExitButtonPortOpen", [](COstrelDlg& d) { d.OnBnClickedOk(); }, true, 200},
                    ExitPath{"Escape", [](COstrelDlg& d) { d.OnCommand(IDCANCEL, BN_CLICKED); }, false, 0},
                    ExitPath{"EscapePortOpen", [](COstrelDlg& d) { d.OnCommand(IDCANCEL, BN_CLICKED); }, true, 100},
                    ExitPath{"CloseBox", [](COstrelDlg& d) { d.OnClose(); }, false, 100},
                    ExitPath{"CloseBoxPortOpen", [](COstrelDlg& d) { d.OnClose(); }, true, 200}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(MainWindowTest, ButtonReadingAnythingButExitAsksToAbort) {
  Init();
  // The label must match exactly, in case and in spaces. "Ende" asks to abort here, where the test
  // sets no German locale, but ends the program in the German test below.
  for (const char* label : {"Abort", "exit", "Exit ", " Exit", "EXIT", "Ende"}) {
    window->SetItemText(IDOK, label);
    window->SetItemText(IDC_STATUS, "Programming running...");
    // Reset in each round, because the previous label left kRunFailed and the abort text behind,
    // which would satisfy the checks without any new action.
    g_nRunState = kRunNone;
    dlg.OnBnClickedOk();
    EXPECT_EQ(window->Control(IDC_STATUS).text, "Aborting Programming...") << label;
    EXPECT_EQ(g_nRunState, kRunFailed) << label;
    EXPECT_FALSE(window->EndResult().has_value()) << label;
  }
}

TEST_F(MainWindowTest, GermanButtonTextEndeEndsTheProgram) {
  fakes::LocaleEnvironment env("de_XX.UTF-8");
  if (!env.InEffect()) GTEST_SKIP() << env.NotInEffectReason();
  Init();
  dlg.OnBnClickedOk();
  EXPECT_EQ(window->EndResult(), IDOK);
}

TEST_F(MainWindowTest, MinimisedWindowDrawsItsIconCentred) {
  Init();
  dlg.OnPaint();
  EXPECT_TRUE(window->DrawnIcons().empty());

  // The corners follow (size - 32 + 1) / 2 in whole numbers: 452 gives 421 / 2 = 210, 260 gives
  // 229 / 2 = 114, 33 gives 1 and 31 gives 0.
  const std::pair<platform::Rect, std::pair<int, int>> cases[] = {
      {{0, 0, 452, 260}, {210, 114}},
      {{0, 0, 33, 33}, {1, 1}},
      {{0, 0, 160, 31}, {64, 0}},
  };
  for (const auto& [client, at] : cases) {
    window->SetIconic(true, client);
    dlg.OnPaint();
    // back() on an empty list is undefined, so the test must stop here if nothing was drawn.
    ASSERT_FALSE(window->DrawnIcons().empty());
    EXPECT_EQ(window->DrawnIcons().back(), at) << client.Width() << "x" << client.Height();
  }
}

}  // namespace
