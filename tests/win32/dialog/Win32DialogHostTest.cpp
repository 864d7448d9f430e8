// The Win32 dialog host under Wine: the dialogs the dialog manager builds from the
// program's templates, window calls from a worker, the dialog manager's Enter and Esc,
// the system menu with the About box, the minimised window's icon, and the resources
// of the executable that ships.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <future>
#include <mutex>
#include <utility>

#include "FakeSerial.h"
#include "HostedDialog.h"
#include "Resources.h"
#include "Rig.h"
#include "VirtualClock.h"
#include "platform/win32/Win32DialogTemplate.h"
#include "resource.h"
#include "run/ProgramState.h"
#include "ui/OstrelDlg.h"

namespace {

using namespace wintest;
using platform::ControlKind;
using platform::ControlTemplate;
using platform::win32::Utf8ToWide;
using platform::win32::WideToUtf8;
using platform::win32::Win32DialogHost;

LONG StyleOf(HWND window) {
  return static_cast<LONG>(::GetWindowLongPtrW(window, GWL_STYLE));
}
LONG ExStyleOf(HWND window) {
  return static_cast<LONG>(::GetWindowLongPtrW(window, GWL_EXSTYLE));
}
bool HasStyle(HWND window, LONG style) {
  return (StyleOf(window) & style) == style;
}

// Where the dialog manager puts a box given in dialog units: position and size are
// converted each on its own.
RECT DialogUnitsToPixels(HWND dialog, int x, int y, int width, int height) {
  RECT position{x, y, 0, 0};
  RECT size{width, height, 0, 0};
  ::MapDialogRect(dialog, &position);
  ::MapDialogRect(dialog, &size);
  return RECT{position.left, position.top, position.left + size.left, position.top + size.top};
}

RECT PlacementInDialog(HWND control) {
  RECT box{};
  ::GetWindowRect(control, &box);
  ::MapWindowPoints(nullptr, ::GetParent(control), reinterpret_cast<POINT*>(&box), 2);
  return box;
}

class Win32Host : public testing::Test {
 protected:
  void SetUp() override { platform::SetDialogHost(&host); }
  void TearDown() override { platform::SetDialogHost(nullptr); }

  Win32DialogHost host{platform::win32::Win32Resources{res::FindDialog}};
};

// --- The dialogs as the dialog manager builds them ---

// What the dialog manager makes of each kind of control.
struct KindSeen {
  ControlKind kind;
  const char* windowClass;
  LONG typeMask;
  LONG type;
};
constexpr KindSeen kKindsSeen[] = {
    {ControlKind::kPushButton, "Button", BS_TYPEMASK, BS_PUSHBUTTON},
    {ControlKind::kDefPushButton, "Button", BS_TYPEMASK, BS_DEFPUSHBUTTON},
    {ControlKind::kGroupBox, "Button", BS_TYPEMASK, BS_GROUPBOX},
    {ControlKind::kComboDropDown, "ComboBox", CBS_DROPDOWNLIST, CBS_DROPDOWN},
    {ControlKind::kStaticText, "Static", SS_TYPEMASK, SS_LEFT},
    {ControlKind::kStaticIcon, "Static", SS_TYPEMASK, SS_ICON},
    {ControlKind::kProgressBar, "msctls_progress32", 0, 0},
};

const KindSeen& SeenAs(ControlKind kind) {
  return *std::find_if(std::begin(kKindsSeen), std::end(kKindsSeen), [&](const KindSeen& k) { return k.kind == kind; });
}

// The template's flags and the window styles they stand for.
struct FlagSeen {
  unsigned flag;
  LONG style;
  const char* name;
};
constexpr FlagSeen kFlagsSeen[] = {
    {platform::kVisible, WS_VISIBLE, "visible"},  {platform::kDisabled, WS_DISABLED, "disabled"},
    {platform::kTabStop, WS_TABSTOP, "tab stop"}, {platform::kGroup, WS_GROUP, "starts a group"},
    {platform::kSmooth, PBS_SMOOTH, "smooth"},    {platform::kNoPrefix, SS_NOPREFIX, "no prefix"},
};

class Win32HostTemplate : public Win32Host, public testing::WithParamInterface<int> {};

TEST_P(Win32HostTemplate, DialogManagerBuildsEveryControlAsTheTemplateSays) {
  const platform::DialogTemplate& t = *res::FindDialog(GetParam());
  afx::CDialogEx dialog(t.id);
  HostedDialog shown(host, dialog);
  HWND window = shown.Window();
  ASSERT_NE(window, nullptr) << "the dialog manager did not create dialog " << t.id;

  EXPECT_EQ(TextOf(window), t.caption);
  EXPECT_TRUE(HasStyle(window, WS_POPUP | WS_CAPTION | WS_SYSMENU));
  EXPECT_EQ(HasStyle(window, WS_MINIMIZEBOX), (t.style & platform::kDlgMinimizeBox) != 0);
  EXPECT_FALSE(HasStyle(window, WS_MAXIMIZEBOX));
  EXPECT_FALSE(HasStyle(window, WS_THICKFRAME)) << "the dialog can be resized";
  EXPECT_EQ((ExStyleOf(window) & WS_EX_APPWINDOW) != 0, (t.style & platform::kDlgAppWindow) != 0);
  RECT client{};
  ::GetClientRect(window, &client);
  const RECT size = DialogUnitsToPixels(window, 0, 0, t.width, t.height);
  EXPECT_EQ(client.right, size.right);
  EXPECT_EQ(client.bottom, size.bottom);

  // The controls, in template order, which is the order the dialog manager creates them in.
  HWND control = ::GetWindow(window, GW_CHILD);
  for (const ControlTemplate& c : t.controls) {
    ASSERT_NE(control, nullptr) << "control " << c.id << " is missing";
    SCOPED_TRACE("control " + std::to_string(c.id) + " \"" + std::string(c.text) + "\"");
    const KindSeen& kind = SeenAs(c.kind);
    EXPECT_EQ(::GetDlgCtrlID(control), c.id);
    EXPECT_EQ(ClassOf(control), kind.windowClass);
    EXPECT_EQ(StyleOf(control) & kind.typeMask, kind.type);
    for (const FlagSeen& flag : kFlagsSeen) {
      // Progress bars and static texts alone know the last two.
      if (flag.flag == platform::kSmooth && c.kind != ControlKind::kProgressBar) continue;
      if (flag.flag == platform::kNoPrefix && c.kind != ControlKind::kStaticText) continue;
      EXPECT_EQ(HasStyle(control, flag.style), (c.style & flag.flag) != 0) << flag.name;
    }
    EXPECT_EQ(::IsWindowEnabled(control) != 0, (c.style & platform::kDisabled) == 0);
    if (c.kind == ControlKind::kStaticIcon) {
      EXPECT_NE(::SendMessageW(control, STM_GETICON, 0, 0), 0) << "no icon shown";
    } else {
      EXPECT_EQ(TextOf(control), c.text);
    }
    const RECT expected = DialogUnitsToPixels(window, c.x, c.y, c.width, c.height);
    const RECT placed = PlacementInDialog(control);
    EXPECT_EQ(placed.left, expected.left);
    EXPECT_EQ(placed.top, expected.top);
    // A combo box is as high as its edit field (the template's height includes the
    // dropped-down list); an icon is as large as the icon.
    if (c.kind != ControlKind::kStaticIcon) {
      EXPECT_EQ(placed.right, expected.right);
    }
    if (c.kind != ControlKind::kStaticIcon && c.kind != ControlKind::kComboDropDown) {
      EXPECT_EQ(placed.bottom, expected.bottom);
    }
    if (c.kind == ControlKind::kComboDropDown) {
      // The list shows its scroll bar once it has more items than room.
      for (int i = 1; i <= 40; ++i) {
        ::SendMessageW(control, CB_ADDSTRING, 0,
                       reinterpret_cast<LPARAM>(Utf8ToWide("COM" + std::to_string(i)).c_str()));
      }
      COMBOBOXINFO parts{};
      parts.cbSize = sizeof parts;
      ASSERT_NE(::GetComboBoxInfo(control, &parts), 0);
      EXPECT_EQ(HasStyle(parts.hwndList, WS_VSCROLL), (c.style & platform::kVScroll) != 0) << "list's scroll bar";
      EXPECT_EQ(HasStyle(control, CBS_AUTOHSCROLL), (c.style & platform::kAutoHScroll) != 0);
    }
    control = ::GetWindow(control, GW_HWNDNEXT);
  }
  EXPECT_EQ(control, nullptr) << "the dialog has more controls than its template";

  // The dialog font: 8 points at the screen's resolution.
  LOGFONTW font{};
  const auto handle = reinterpret_cast<HFONT>(::SendMessageW(window, WM_GETFONT, 0, 0));
  ASSERT_NE(::GetObjectW(handle, sizeof font, &font), 0);
  HDC screen = ::GetDC(nullptr);
  EXPECT_EQ(font.lfHeight, -::MulDiv(t.fontPoints, ::GetDeviceCaps(screen, LOGPIXELSY), 72));
  ::ReleaseDC(nullptr, screen);
}

INSTANTIATE_TEST_SUITE_P(Templates, Win32HostTemplate, testing::Values(IDD_ABOUTBOX, IDD_KORVANE_DIALOG),
                         [](const auto& tc) { return tc.param == IDD_ABOUTBOX ? "AboutBox" : "MainWindow"; });

TEST_F(Win32Host, FocusStartsOnTheFirstEnabledTabStop) {
  afx::CDialogEx dialog(IDD_KORVANE_DIALOG);
  HostedDialog shown(host, dialog);
  ASSERT_NE(shown.Window(), nullptr);
  shown.Settle();
  EXPECT_EQ(FocusOf(shown.ThreadId()), shown.Item(afx::IDOK));
  EXPECT_EQ(dialog.GetFocusId(), afx::IDOK);
}

TEST_F(Win32Host, AnUnknownTemplateShowsNothing) {
  afx::CDialogEx dialog(4711);
  EXPECT_EQ(host.RunModal(dialog), -1);
  EXPECT_FALSE(dialog.HasOps());
}

// --- Calls from a worker ---

TEST_F(Win32Host, AWorkersCallsAreCarriedOutOnTheWindowsThreadAndWaitedFor) {
  afx::CDialogEx dialog(IDD_KORVANE_DIALOG);
  HostedDialog shown(host, dialog);
  ASSERT_NE(shown.Window(), nullptr);

  std::string readBack;
  int focus = 0;
  int boxAnswer = 0;
  std::thread worker([&] {
    dialog.SetDlgItemText(IDC_STATUS, "Programmierung l\xC3\xA4uft...");
    dialog.ShowDlgItem(IDC_PROGRESS, afx::SW_SHOWNORMAL);
    dialog.ProgressSetRange(IDC_PROGRESS, 0, 20);
    dialog.ProgressSetPos(IDC_PROGRESS, 7);
    dialog.EnableDlgItem(IDC_START, afx::TRUE);
    // Only the window's own thread can tell where its focus is.
    focus = dialog.GetFocusId();
    readBack = dialog.GetDlgItemText(IDC_STATUS);
    boxAnswer = dialog.MessageBox("Firmware programming successfully completed.", "Firmware programming completed",
                                  afx::MB_ICONINFORMATION);
  });

  // The message box runs on the window's thread, owned by the window, which it disables.
  HWND box = WaitForOwnedDialog(shown.Window());
  ASSERT_NE(box, nullptr) << "no message box owned by the window";
  EXPECT_EQ(::GetWindowThreadProcessId(box, nullptr), shown.ThreadId()) << "the box is not on the window's thread";
  EXPECT_EQ(TextOf(box), "Firmware programming completed");
  EXPECT_EQ(TextOf(::GetDlgItem(box, 0xFFFF)), "Firmware programming successfully completed.");
  EXPECT_FALSE(::IsWindowEnabled(shown.Window())) << "the box is not modal to the window";
  ::PostMessageW(box, WM_COMMAND, afx::IDOK, 0);
  worker.join();

  EXPECT_EQ(boxAnswer, afx::IDOK);
  EXPECT_EQ(focus, afx::IDOK);
  EXPECT_EQ(readBack, "Programmierung l\xC3\xA4uft...");
  EXPECT_EQ(TextOf(shown.Item(IDC_STATUS)), "Programmierung l\xC3\xA4uft...");
  HWND progress = shown.Item(IDC_PROGRESS);
  EXPECT_TRUE(HasStyle(progress, WS_VISIBLE));
  EXPECT_EQ(::SendMessageW(progress, PBM_GETRANGE, 0, 0), 20);
  EXPECT_EQ(::SendMessageW(progress, PBM_GETPOS, 0, 0), 7);
  EXPECT_TRUE(::IsWindowEnabled(shown.Item(IDC_START)));
  EXPECT_TRUE(::IsWindowEnabled(shown.Window()));
}

// A dialog whose command kHold keeps the window's thread busy in its handler until the
// test lets go; the handler then ends the dialog.
class BusyDialog : public afx::CDialogEx {
 public:
  static constexpr int kHold = 0x4242;
  BusyDialog() : CDialogEx(IDD_KORVANE_DIALOG) {}

  void OnCommand(int id, int notifyCode) override {
    if (id != kHold) {
      CDialogEx::OnCommand(id, notifyCode);
      return;
    }
    busy = true;
    letGo.get_future().wait();
    EndDialog(afx::IDOK);
  }

  std::atomic<bool> busy{false};
  std::promise<void> letGo;
};

TEST_F(Win32Host, AWorkerWaitsWhileTheWindowIsBusyAndIsReleasedWhenTheWindowGoes) {
  BusyDialog dialog;
  HostedDialog shown(host, dialog);
  ASSERT_NE(shown.Window(), nullptr);
  ::PostMessageW(shown.Window(), WM_COMMAND, BusyDialog::kHold, 0);
  ASSERT_TRUE(WaitUntil([&] { return dialog.busy.load(); }));

  std::atomic<bool> returned{false};
  std::thread worker([&] {
    dialog.SetDlgItemText(IDC_STATUS, "late");
    returned = true;
  });
  // However long the window's thread is busy, the worker's call waits for it.
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_FALSE(returned.load()) << "the call did not wait for the window's thread";

  dialog.letGo.set_value();  // the handler ends the dialog; the call finds the window gone
  worker.join();
  ASSERT_TRUE(shown.WaitForEnd());
  EXPECT_EQ(shown.Result(), afx::IDOK);

  // From now on every call returns at once with an empty answer, and shows nothing.
  EXPECT_EQ(dialog.GetDlgItemText(IDC_STATUS), "");
  EXPECT_EQ(dialog.ComboGetCurSel(IDC_COMPORT), afx::CB_ERR);
  EXPECT_EQ(dialog.MessageBox("Programming failed!", "Error", afx::MB_ICONERROR), afx::IDOK);
  EXPECT_FALSE(dialog.ShowFileOpenDialog({}).has_value());
}

// Calls from a worker while the window ends, at every moment: each is carried out or
// dropped, none reaches a window that is being destroyed, and none is left waiting.
TEST_F(Win32Host, CallsRacingTheWindowsEndAreCarriedOutOrDropped) {
  for (int round = 0; round < 10; ++round) {
    afx::CDialogEx dialog(IDD_KORVANE_DIALOG);
    std::atomic<bool> stop{false};
    std::thread worker([&] {
      while (!stop) {
        dialog.SetDlgItemText(IDC_STATUS, "Programming running...");
        dialog.ProgressSetPos(IDC_PROGRESS, round);
      }
    });
    {
      HostedDialog shown(host, dialog);
      ASSERT_NE(shown.Window(), nullptr);
      std::this_thread::sleep_for(milliseconds(round * 3));
      ::PostMessageW(shown.Window(), WM_CLOSE, 0, 0);
      EXPECT_TRUE(shown.WaitForEnd());
    }
    stop = true;
    worker.join();
  }
}

// --- The dialog manager's keyboard ---

// Records the clicks the dialog manager sends (the combo box's notifications, such as
// its focus, are left out); none of them ends the dialog.
class RecordingDialog : public afx::CDialogEx {
 public:
  RecordingDialog() : CDialogEx(IDD_KORVANE_DIALOG) {}
  void OnCommand(int id, int notifyCode) override {
    if (notifyCode != afx::BN_CLICKED) return;
    std::lock_guard lock(mutex_);
    commands_.emplace_back(id, notifyCode);
  }
  std::vector<std::pair<int, int>> Commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<int, int>> commands_;
};

struct KeyCase {
  const char* name;
  WPARAM key;
  int focus;         // the control that has the focus
  bool exitEnabled;  // the default button, ID 1
  std::vector<std::pair<int, int>> commands;
};
void PrintTo(const KeyCase& c, std::ostream* os) {
  *os << c.name;
}

class Win32HostKeys : public Win32Host, public testing::WithParamInterface<KeyCase> {};

TEST_P(Win32HostKeys, ReachTheDialogAsTheDialogManagerSendsThem) {
  const KeyCase& c = GetParam();
  RecordingDialog dialog;
  HostedDialog shown(host, dialog);
  ASSERT_NE(shown.Window(), nullptr);
  ::EnableWindow(shown.Item(IDC_START), 1);
  ::EnableWindow(shown.Item(afx::IDOK), c.exitEnabled ? 1 : 0);
  ::PostMessageW(shown.Window(), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(shown.Item(c.focus)), 1);
  shown.Settle();
  HWND focus = FocusOf(shown.ThreadId());
  ASSERT_TRUE(focus == shown.Item(c.focus) || ::IsChild(shown.Item(c.focus), focus)) << "the focus did not move";

  ::PostMessageW(focus, WM_KEYDOWN, c.key, 1);
  ::PostMessageW(focus, WM_KEYUP, c.key, 0xC0000001);
  shown.Settle();
  EXPECT_EQ(dialog.Commands(), c.commands);
}

const std::pair<int, int> kExitClicked{afx::IDOK, afx::BN_CLICKED};
const std::pair<int, int> kCancelled{afx::IDCANCEL, afx::BN_CLICKED};

INSTANTIATE_TEST_SUITE_P(
    DialogManager, Win32HostKeys,
    testing::Values(KeyCase{"EnterOnTheExitButtonIsItsCommand", VK_RETURN, afx::IDOK, true, {kExitClicked}},
                    KeyCase{
                        "EnterInTheComboBoxIsTheDefaultButtonsCommand", VK_RETURN, IDC_COMPORT, true, {kExitClicked}},
                    KeyCase{"EnterWhileTheDefaultButtonIsDisabledDoesNothing", VK_RETURN, IDC_COMPORT, false, {}},
                    KeyCase{"EnterOnStartIsStartsCommand", VK_RETURN, IDC_START, true, {{IDC_START, afx::BN_CLICKED}}},
                    KeyCase{"EscapeIsCancel", VK_ESCAPE, IDC_COMPORT, true, {kCancelled}},
                    KeyCase{"EscapeCancelsAlsoWhileExitIsDisabled", VK_ESCAPE, IDC_COMPORT, false, {kCancelled}}),
    [](const auto& tc) { return std::string(tc.param.name); });

// A remote port's name is longer than the port field is wide: typed key by key, it
// must arrive whole, as the field scrolls.
TEST_F(Win32Host, APortNameTypedKeyByKeyIsTakenInFull) {
  RecordingDialog dialog;
  HostedDialog shown(host, dialog);
  ASSERT_NE(shown.Window(), nullptr);
  ::PostMessageW(shown.Window(), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(shown.Item(IDC_COMPORT)), 1);
  shown.Settle();
  const HWND field = FocusOf(shown.ThreadId());
  ASSERT_TRUE(::IsChild(shown.Item(IDC_COMPORT), field)) << "the focus is not in the port field";

  const std::string name = "rfc2217://192.168.100.200:40000";
  for (const char c : name) ::PostMessageW(field, WM_CHAR, static_cast<WPARAM>(c), 1);
  shown.Settle();
  EXPECT_EQ(dialog.GetDlgItemText(IDC_COMPORT), name);
}

// --- The main window: system menu, About box, minimised icon ---

class Win32MainWindow : public Win32Host {
 protected:
  void SetUp() override {
    Win32Host::SetUp();
    serial.SetSystemComNames(true);
    serial.AddNode("COM3");
  }

  fakes::VirtualClock clock;
  fakes::FakeSerialBackend serial{clock};
  fakes::ProgramReset reset;
  COstrelDlg dialog;
};

TEST_F(Win32MainWindow, SystemMenuEndsWithTheAboutEntry) {
  HostedDialog shown(host, dialog);
  ASSERT_NE(shown.Window(), nullptr);
  HMENU menu = ::GetSystemMenu(shown.Window(), 0);
  ASSERT_NE(menu, nullptr);
  const int count = ::GetMenuItemCount(menu);
  ASSERT_GE(count, 2);
  MENUITEMINFOW separator{};
  separator.cbSize = sizeof separator;
  separator.fMask = MIIM_FTYPE;
  ASSERT_NE(::GetMenuItemInfoW(menu, static_cast<UINT>(count - 2), 1, &separator), 0);
  EXPECT_NE(separator.fType & MFT_SEPARATOR, 0u) << "no separator before the About entry";
  EXPECT_EQ(::GetMenuItemID(menu, count - 1), static_cast<UINT>(IDM_ABOUTBOX));
  wchar_t text[64] = {};
  ::GetMenuStringW(menu, static_cast<UINT>(count - 1), text, 64, MF_BYPOSITION);
  EXPECT_EQ(WideToUtf8(text), res::LoadString(IDS_ABOUTBOX));
}

struct AboutCase {
  const char* name;
  WPARAM command;
  const char* closedBy;  // "OK", "Esc", "close box"
};
void PrintTo(const AboutCase& c, std::ostream* os) {
  *os << c.name;
}

class Win32AboutBox : public Win32MainWindow, public testing::WithParamInterface<AboutCase> {};

TEST_P(Win32AboutBox, OpensFromTheSystemMenuAndLeavesTheWindowAsItWas) {
  HostedDialog shown(host, dialog);
  ASSERT_NE(shown.Window(), nullptr);
  const std::string status = TextOf(shown.Item(IDC_STATUS));

  ::PostMessageW(shown.Window(), WM_SYSCOMMAND, GetParam().command, 0);
  HWND about = WaitForOwnedDialog(shown.Window());
  ASSERT_NE(about, nullptr) << "no About box owned by the window";
  EXPECT_EQ(TextOf(about), "Quendralovix Korvane Info");
  EXPECT_FALSE(::IsWindowEnabled(shown.Window())) << "the About box is not modal";
  std::vector<std::string> texts;
  for (HWND c = ::GetWindow(about, GW_CHILD); c != nullptr; c = ::GetWindow(c, GW_HWNDNEXT)) {
    texts.push_back(TextOf(c));
  }
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[1], "Quendralovix Korvane, Version 1.00");
  EXPECT_EQ(texts[3], "OK");

  const std::string closedBy = GetParam().closedBy;
  if (closedBy == "OK") {
    ::PostMessageW(about, WM_COMMAND, afx::IDOK, 0);
  } else if (closedBy == "Esc") {
    ::PostMessageW(FocusOf(shown.ThreadId()), WM_KEYDOWN, VK_ESCAPE, 1);
  } else {
    ::PostMessageW(about, WM_SYSCOMMAND, SC_CLOSE, 0);
  }
  EXPECT_TRUE(WaitUntil([&] { return ::IsWindow(about) == 0; })) << "the About box stayed open";
  shown.Settle();
  EXPECT_FALSE(shown.Ended());
  EXPECT_TRUE(::IsWindowEnabled(shown.Window()));
  EXPECT_EQ(TextOf(shown.Item(IDC_STATUS)), status);
  EXPECT_EQ(g_nRunState, kRunNone);
}

INSTANTIATE_TEST_SUITE_P(SystemMenu, Win32AboutBox,
                         testing::Values(AboutCase{"EntryClosedWithOk", IDM_ABOUTBOX, "OK"},
                                         AboutCase{"EntryWithLowBitsClosedWithEsc", IDM_ABOUTBOX + 0xF, "Esc"},
                                         AboutCase{"EntryClosedByTheCloseBox", IDM_ABOUTBOX, "close box"}),
                         [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(Win32MainWindow, SystemCommandsOfTheSystemStayTheSystems) {
  HostedDialog shown(host, dialog);
  ASSERT_NE(shown.Window(), nullptr);
  ::SendMessageW(shown.Window(), WM_SYSCOMMAND, SC_MINIMIZE, 0);
  EXPECT_TRUE(::IsIconic(shown.Window()));
  ::SendMessageW(shown.Window(), WM_SYSCOMMAND, SC_RESTORE, 0);
  EXPECT_FALSE(::IsIconic(shown.Window()));

  // Close in the system menu is the close box: the window's OnClose ends the program.
  ::PostMessageW(shown.Window(), WM_SYSCOMMAND, SC_CLOSE, 0);
  ASSERT_TRUE(shown.WaitForEnd());
  EXPECT_EQ(shown.Result(), afx::IDOK);
  EXPECT_EQ(g_nRunState, kRunClosing);
}

// What the window's procedure receives, seen from a subclass of it.
struct Seen {
  static inline WNDPROC original = nullptr;
  static inline int iconErasures = 0;
  static inline bool erasedOnPaintDc = false;

  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_ICONERASEBKGND) {
      ++iconErasures;
      erasedOnPaintDc = wParam != 0;
    }
    return ::CallWindowProcW(original, window, message, wParam, lParam);
  }
};

TEST_F(Win32MainWindow, MinimisedWindowPaintsItsIconAndDragsIt) {
  HostedDialog shown(host, dialog);
  ASSERT_NE(shown.Window(), nullptr);
  HWND window = shown.Window();
  Seen::original = reinterpret_cast<WNDPROC>(
      ::SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Seen::Procedure)));

  // The paint message itself: a minimised window's client area is empty nowadays, so
  // the system would not send it.
  ::SendMessageW(window, WM_PAINT, 0, 0);
  EXPECT_EQ(Seen::iconErasures, 0) << "a restored window is painted by the system";

  ::SendMessageW(window, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  ASSERT_TRUE(::IsIconic(window));
  ::SendMessageW(window, WM_PAINT, 0, 0);
  EXPECT_GE(Seen::iconErasures, 1) << "the minimised window did not paint its icon";
  EXPECT_TRUE(Seen::erasedOnPaintDc);

  const auto dragged = reinterpret_cast<HICON>(::SendMessageW(window, WM_QUERYDRAGICON, 0, 0));
  EXPECT_EQ(dragged, ::LoadIconW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME)));
  EXPECT_NE(dragged, nullptr);
  EXPECT_EQ(reinterpret_cast<HICON>(::SendMessageW(window, WM_GETICON, ICON_BIG, 0)), dragged);

  ::SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(Seen::original));
}

}  // namespace
