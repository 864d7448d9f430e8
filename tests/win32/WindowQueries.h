#pragma once
// What the Windows tests ask of windows they look at from outside: texts, classes, the
// focus of a window's thread, the dialog boxes a window owns, and polling with a
// deadline. A window of another thread or process may be busy in a handler; its text is
// then asked for with a time-out rather than waited for.

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/WideText.h"
#include "platform/win32/WinApi.h"

namespace wintest {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Polls until done() holds or the deadline has passed; true when it held.
inline bool WaitUntil(const std::function<bool()>& done, milliseconds deadline) {
  const auto end = Clock::now() + deadline;
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(milliseconds(5));
  }
  return true;
}

// The window's text (a control's, a caption); empty when the window's thread does not
// answer within a second.
inline std::string TextOf(HWND window) {
  wchar_t text[1024] = {};
  DWORD_PTR copied = 0;
  if (::SendMessageTimeoutW(window, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 1000,
                            &copied) == 0) {
    return {};
  }
  return platform::win32::WideToUtf8(std::wstring_view(text, copied));
}

inline std::string ClassOf(HWND window) {
  wchar_t name[128] = {};
  ::GetClassNameW(window, name, 128);
  return platform::win32::WideToUtf8(name);
}

inline bool IsDialogBox(HWND window) {
  return ClassOf(window) == "#32770" && ::IsWindowVisible(window) != 0;
}

// The window that has the keyboard focus on a window's thread.
inline HWND FocusOf(DWORD threadId) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  return ::GetGUIThreadInfo(threadId, &info) != 0 ? info.hwndFocus : nullptr;
}

// The shown dialog boxes (message boxes, the About box, the file dialog) that a window
// owns.
inline std::vector<HWND> OwnedDialogs(HWND owner) {
  struct Search {
    HWND owner;
    std::vector<HWND> found;
  } search{owner, {}};
  ::EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        if (::GetWindow(window, GW_OWNER) == s->owner && IsDialogBox(window)) s->found.push_back(window);
        return 1;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

}  // namespace wintest
