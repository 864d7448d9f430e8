#pragma once
// A dialog shown by the Win32 host on a window thread of its own, as the program's main
// thread shows it, and driven from the test's thread as a user (or another program)
// would: by the messages the dialog manager itself sends and posts.

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "WindowQueries.h"
#include "platform/win32/Win32DialogHost.h"
#include "platform/win32/Win32WindowOps.h"

namespace wintest {

// How long a window may take to appear or to go: far above what it needs.
inline constexpr milliseconds kWindowDeadline{10'000};

inline bool WaitUntil(const std::function<bool()>& done) {
  return WaitUntil(done, kWindowDeadline);
}

// The dialog boxes (class #32770) that a thread shows.
inline std::vector<HWND> DialogsOfThread(DWORD threadId) {
  std::vector<HWND> found;
  ::EnumThreadWindows(
      threadId,
      [](HWND window, LPARAM list) -> BOOL {
        if (IsDialogBox(window)) reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
        return 1;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

// The dialog a window owns (a message box, the About box), once it is shown.
inline HWND WaitForOwnedDialog(HWND owner) {
  HWND found = nullptr;
  WaitUntil([&] {
    const std::vector<HWND> owned = OwnedDialogs(owner);
    found = owned.empty() ? nullptr : owned.front();
    return found != nullptr;
  });
  return found;
}

// Runs a dialog modally on a thread of its own through the Win32 host; ends it, if the
// test has not, when the object goes.
class HostedDialog {
 public:
  HostedDialog(platform::win32::Win32DialogHost& host, afx::CDialogEx& dialog) : dialog_(dialog) {
    thread_ = std::thread([this, &host] {
      threadId_ = ::GetCurrentThreadId();
      result_ = host.RunModal(dialog_);
      ended_ = true;
    });
    WaitUntil([this] { return threadId_ != 0 && (ended_ || !DialogsOfThread(threadId_).empty()); });
    const std::vector<HWND> shown = threadId_ != 0 ? DialogsOfThread(threadId_) : std::vector<HWND>();
    window_ = shown.empty() ? nullptr : shown.back();
    // Up once the dialog manager has activated it and given the focus to its control.
    if (window_ != nullptr) {
      WaitUntil([this] {
        HWND focus = FocusOf(threadId_);
        return focus != nullptr && ::IsChild(window_, focus) != 0;
      });
      Settle();
    }
  }
  ~HostedDialog() {
    if (!ended_ && window_ != nullptr) ::PostMessageW(window_, WM_CLOSE, 0, 0);
    if (!WaitForEnd()) ADD_FAILURE() << "the dialog did not end";
    thread_.join();
  }
  HostedDialog(const HostedDialog&) = delete;
  HostedDialog& operator=(const HostedDialog&) = delete;

  HWND Window() const { return window_; }
  HWND Item(int id) const { return ::GetDlgItem(window_, id); }
  DWORD ThreadId() const { return threadId_; }

  bool WaitForEnd() {
    return WaitUntil([this] { return ended_.load(); });
  }
  bool Ended() const { return ended_; }
  int Result() const { return result_; }

  // Returns once the window's thread has handled every message posted to it before:
  // a call from this thread is carried over by a message posted behind them.
  void Settle() { dialog_.GetDlgItemText(afx::IDOK); }

 private:
  afx::CDialogEx& dialog_;
  std::thread thread_;
  std::atomic<DWORD> threadId_{0};
  std::atomic<bool> ended_{false};
  std::atomic<int> result_{-2};
  HWND window_ = nullptr;
};

}  // namespace wintest
