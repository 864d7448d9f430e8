// Drives the real Quendralovix-Korvane.exe from outside, as a user would, through the
// messages its controls and dialogs take: tests/win32/end-to-end runs it under Wine.
//
//   korvane-driver attempt PROGRAM --port COMn --file PATH --choose list|typed
//       One whole programming attempt: the port picked from the list (the worker starts
//       at once) or typed and confirmed with Enter (then START), the file dialog
//       answered with PATH, every message box read and confirmed, until the success
//       box and the idle window; then the window is closed. Exit status 0 when the
//       attempt went as it should, 1 with the reason on stderr otherwise.
//   korvane-driver show PROGRAM
//       Starts the program and prints its window's place on the screen, "x y width
//       height", once the window is idle; closes it when a line (or the end) arrives on
//       stdin.
//
// Every wait has a deadline; the program is ended when the driver ends, whatever happened.

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "WindowQueries.h"
#include "app/Catalogue.h"
#include "platform/WinTypes.h"
#include "resource.h"
#include "run/TextEntry.h"

namespace {

using namespace wintest;
using platform::win32::Utf8ToWide;

// The file dialog's file name field (a combo box with an edit field) and its list of
// file types, and the text of a message box.
constexpr int kFileNameField = 0x047C;
constexpr int kFileTypeList = 0x0470;
constexpr int kMessageBoxText = 0xFFFF;

constexpr milliseconds kStartDeadline{60'000};  // Wine's first start in a fresh prefix
constexpr milliseconds kStepDeadline{60'000};   // from one dialog to the next
constexpr milliseconds kAttemptDeadline{180'000};

// The program's texts in English, the language the tests run it in.
std::string English(int entry) {
  return std::string(CatalogueText(0, entry));
}

[[noreturn]] void Fail(const std::string& reason) {
  throw std::runtime_error(reason);
}

class Program {
 public:
  explicit Program(const std::string& path) {
    std::wstring commandLine = L"\"" + Utf8ToWide(path) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, 0, 0, nullptr, nullptr, &startup, &process_) ==
        0) {
      Fail("cannot start " + path);
    }
  }
  ~Program() {
    if (!HasEnded(milliseconds(0))) ::TerminateProcess(process_.hProcess, 99);
    ::CloseHandle(process_.hThread);
    ::CloseHandle(process_.hProcess);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  bool HasEnded(milliseconds deadline) const {
    return ::WaitForSingleObject(process_.hProcess, static_cast<DWORD>(deadline.count())) == WAIT_OBJECT_0;
  }

  // The main window, once the program shows it.
  HWND WaitForWindow() const {
    struct Search {
      DWORD process;
      HWND found;
    } search{process_.dwProcessId, nullptr};
    const bool shown = WaitUntil(
        [&] {
          ::EnumWindows(
              [](HWND window, LPARAM data) -> BOOL {
                auto* s = reinterpret_cast<Search*>(data);
                DWORD process = 0;
                ::GetWindowThreadProcessId(window, &process);
                if (process == s->process && IsDialogBox(window) && ::GetWindow(window, GW_OWNER) == nullptr) {
                  s->found = window;
                }
                return 1;
              },
              reinterpret_cast<LPARAM>(&search));
          return search.found != nullptr || HasEnded(milliseconds(0));
        },
        kStartDeadline);
    if (!shown || search.found == nullptr) Fail("the program showed no window");
    return search.found;
  }

 private:
  PROCESS_INFORMATION process_{};
};

// What the main window shows, read from outside.
class MainWindow {
 public:
  explicit MainWindow(HWND window) : window_(window) {}

  HWND Handle() const { return window_; }
  HWND Item(int id) const { return ::GetDlgItem(window_, id); }
  std::string Text(int id) const { return TextOf(Item(id)); }
  bool IsEnabled(int id) const { return ::IsWindowEnabled(Item(id)) != 0; }
  bool IsVisible(int id) const { return ::IsWindowVisible(Item(id)) != 0; }

  // Ready for the user: Exit enabled, START disabled, no progress bar.
  bool IsIdle() const {
    return Text(afx::IDOK) == English(kTextExit) && IsEnabled(afx::IDOK) && !IsEnabled(IDC_START) &&
           !IsVisible(IDC_PROGRESS) && IsEnabled(IDC_COMPORT);
  }

  int ProgressPosition() const {
    DWORD_PTR position = 0;
    ::SendMessageTimeoutW(Item(IDC_PROGRESS), PBM_GETPOS, 0, 0, SMTO_ABORTIFHUNG, 1000, &position);
    return static_cast<int>(position);
  }

  // The items of the port list.
  std::vector<std::string> Ports() const {
    std::vector<std::string> items;
    const auto count = ::SendMessageW(Item(IDC_COMPORT), CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
      wchar_t text[256] = {};
      if (::SendMessageW(Item(IDC_COMPORT), CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0) >= 256) continue;
      ::SendMessageW(Item(IDC_COMPORT), CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
      items.push_back(platform::win32::WideToUtf8(text));
    }
    return items;
  }

  // The user picks an item in the dropped-down list: the combo box tells its window.
  void PickPort(int index) const {
    ::SendMessageW(Item(IDC_COMPORT), CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    ::PostMessageW(window_, WM_COMMAND, MAKEWPARAM(IDC_COMPORT, afx::CBN_SELENDOK),
                   reinterpret_cast<LPARAM>(Item(IDC_COMPORT)));
  }

  // The user types into the combo box's field and presses Enter there; the dialog
  // manager turns the key into the default button's command.
  void TypePortAndEnter(const std::string& port) const {
    HWND combo = Item(IDC_COMPORT);
    ::PostMessageW(window_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(combo), 1);
    const std::wstring text = Utf8ToWide(port);
    ::SendMessageW(combo, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
    const DWORD thread = ::GetWindowThreadProcessId(window_, nullptr);
    HWND field = ::FindWindowExW(combo, nullptr, L"Edit", nullptr);
    if (!WaitUntil([&] { return FocusOf(thread) == field; }, kStepDeadline)) Fail("the port field took no focus");
    ::PostMessageW(field, WM_KEYDOWN, VK_RETURN, 1);
    ::PostMessageW(field, WM_KEYUP, VK_RETURN, 0xC0000001);
  }

  void Click(int id) const {
    ::PostMessageW(window_, WM_COMMAND, MAKEWPARAM(id, afx::BN_CLICKED), reinterpret_cast<LPARAM>(Item(id)));
  }

 private:
  HWND window_;
};

struct Seen {
  std::string caption;
  std::string text;  // the file dialog's: the file type it offers
};

// Answers the dialogs the window opens until done() holds: the file dialog with the
// firmware file, every message box with OK. Each one is logged and kept.
class User {
 public:
  User(const MainWindow& window, std::string file) : window_(window), file_(std::move(file)) {}

  void AnswerUntil(const std::function<bool()>& done, milliseconds deadline, const std::string& waitingFor) {
    const bool reached = WaitUntil(
        [&] {
          for (HWND dialog : OwnedDialogs(window_.Handle())) Answer(dialog);
          return done();
        },
        deadline);
    if (!reached) Fail("no " + waitingFor + "; the status line reads \"" + window_.Text(IDC_STATUS) + "\"");
  }

  const std::vector<Seen>& SeenDialogs() const { return seen_; }

 private:
  void Answer(HWND dialog) {
    if (std::find(answered_.begin(), answered_.end(), dialog) != answered_.end()) return;
    const std::string caption = TextOf(dialog);
    if (HWND field = ::GetDlgItem(dialog, kFileNameField)) {
      const std::string type = TextOf(::GetDlgItem(dialog, kFileTypeList));
      std::cout << "file dialog: \"" << caption << "\", files of type \"" << type << "\" <- " << file_ << std::endl;
      seen_.push_back({caption, type});
      const std::wstring path = Utf8ToWide(file_);
      ::SendMessageW(field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path.c_str()));
    } else {
      const std::string text = TextOf(::GetDlgItem(dialog, kMessageBoxText));
      std::cout << "message box: \"" << caption << "\": " << text << std::endl;
      seen_.push_back({caption, text});
    }
    ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(afx::IDOK, afx::BN_CLICKED),
                   reinterpret_cast<LPARAM>(::GetDlgItem(dialog, afx::IDOK)));
    answered_.push_back(dialog);
  }

  const MainWindow& window_;
  std::string file_;
  std::vector<Seen> seen_;
  std::vector<HWND> answered_;
};

struct AttemptOptions {
  std::string program;
  std::string port;  // "COM5", or a remote port's name (typed only)
  std::string file;
  bool typed = false;
};

void Attempt(const AttemptOptions& options) {
  Program program(options.program);
  MainWindow window(program.WaitForWindow());
  if (!WaitUntil([&] { return window.IsIdle(); }, kStepDeadline)) Fail("the window did not become idle");
  std::cout << "window: status \"" << window.Text(IDC_STATUS) << "\"" << std::endl;

  const std::vector<std::string> ports = window.Ports();
  const auto listed = std::find_if(ports.begin(), ports.end(), [&](const std::string& item) {
    return item == options.port || item.rfind(options.port + " ", 0) == 0;
  });
  // A port on another machine is never listed; it can only be typed.
  const bool remote = options.port.find("://") != std::string::npos;
  if (listed == ports.end() && !(remote && options.typed)) Fail("the port list has no " + options.port);
  std::cout << "port list: " << ports.size() << " ports" << (remote ? "" : ", " + *listed) << std::endl;

  User user(window, options.file);
  if (options.typed) {
    window.TypePortAndEnter(options.port);
  } else {
    window.PickPort(static_cast<int>(listed - ports.begin()));
  }

  const std::string title = English(kTextOpenTitle);
  const auto fileDialog = [&] {
    const auto& seen = user.SeenDialogs();
    return std::find_if(seen.begin(), seen.end(), [&](const Seen& s) { return s.caption == title; });
  };
  user.AnswerUntil([&] { return fileDialog() != user.SeenDialogs().end(); }, kStepDeadline, "file dialog");
  if (fileDialog()->text.rfind("Quendralovix Firmware", 0) != 0) {
    Fail("the file dialog offers files of type \"" + fileDialog()->text + "\"");
  }

  int highest = 0;
  const auto watchProgress = [&] { highest = std::max(highest, window.ProgressPosition()); };
  if (options.typed) {
    user.AnswerUntil([&] { return window.IsEnabled(IDC_START); }, kStepDeadline, "START button enabled");
    window.Click(IDC_START);
  }

  const std::string done = English(kTextCompleted);
  const auto successSeen = [&] {
    watchProgress();
    const auto& seen = user.SeenDialogs();
    return !seen.empty() && seen.back().caption == done;
  };
  user.AnswerUntil(successSeen, kAttemptDeadline, "success box");
  user.AnswerUntil([&] { return window.IsIdle(); }, kStepDeadline, "idle window after the attempt");
  std::cout << "progress: the bar reached " << highest << std::endl;
  std::cout << "window: status \"" << window.Text(IDC_STATUS) << "\"" << std::endl;

  for (const Seen& seen : user.SeenDialogs()) {
    if (seen.caption == English(kTextError)) Fail("an error box: " + seen.text);
  }
  if (user.SeenDialogs().back().text.rfind(English(kTextSuccess).substr(0, 40), 0) != 0) {
    Fail("the success box reads \"" + user.SeenDialogs().back().text + "\"");
  }
  if (window.Text(IDC_STATUS) != done) Fail("the status line reads \"" + window.Text(IDC_STATUS) + "\"");
  if (highest == 0) Fail("the progress bar never moved");

  ::PostMessageW(window.Handle(), WM_CLOSE, 0, 0);
  if (!program.HasEnded(kStepDeadline)) Fail("the program did not end when its window was closed");
  std::cout << "the attempt went as it should" << std::endl;
}

void Show(const std::string& path) {
  Program program(path);
  MainWindow window(program.WaitForWindow());
  if (!WaitUntil([&] { return window.IsIdle(); }, kStepDeadline)) Fail("the window did not become idle");
  // Drawn as the active window, as after a click on it (Xvfb gives no window the focus).
  ::SetForegroundWindow(window.Handle());
  ::SendMessageW(window.Handle(), WM_NCACTIVATE, 1, 0);
  RECT place{};
  ::GetWindowRect(window.Handle(), &place);
  std::cout << place.left << ' ' << place.top << ' ' << place.right - place.left << ' ' << place.bottom - place.top
            << std::endl;
  std::string line;
  std::getline(std::cin, line);
  ::PostMessageW(window.Handle(), WM_CLOSE, 0, 0);
  program.HasEnded(kStepDeadline);
}

int Usage() {
  std::cerr << "usage: korvane-driver attempt PROGRAM --port COMn --file PATH --choose list|typed\n"
               "       korvane-driver show PROGRAM\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  try {
    if (args.size() == 2 && args[0] == "show") {
      Show(args[1]);
      return 0;
    }
    if (args.size() != 8 || args[0] != "attempt" || args[2] != "--port" || args[4] != "--file" ||
        args[6] != "--choose" || (args[7] != "list" && args[7] != "typed")) {
      return Usage();
    }
    Attempt({args[1], args[3], args[5], args[7] == "typed"});
    return 0;
  } catch (const std::exception& failure) {
    std::cout << std::flush;
    std::cerr << "korvane-driver: " << failure.what() << std::endl;
    return 1;
  }
}
