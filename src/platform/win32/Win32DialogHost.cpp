#include "platform/win32/Win32DialogHost.h"

#include <memory>
#include <vector>

#include "platform/win32/Win32DialogTemplate.h"
#include "platform/win32/Win32WindowOps.h"
#include "platform/win32/WinApi.h"
#include "platform/window/App.h"

namespace platform::win32 {
namespace {

class Session;

// The newest dialog open on this thread, the owner of the next one; each session links
// to the one opened before it. A plain pointer: with mingw-w64 a thread-local with a
// destructor is destroyed at thread exit after its storage has been freed.
thread_local Session* t_newestOpen = nullptr;

// One shown dialog: its handlers, and the operations it is given while its window exists.
class Session {
 public:
  explicit Session(afx::CDialogEx& dialog) : dialog_(dialog) {}

  // The window of the newest dialog open on this thread, or null.
  static HWND NewestOpenWindow() { return t_newestOpen != nullptr ? t_newestOpen->window_ : nullptr; }

  BOOL Start(HWND window) {
    window_ = window;
    ops_ = std::make_shared<Win32WindowOps>(window);
    dialog_.AttachOps(ops_);
    openedBefore_ = t_newestOpen;
    t_newestOpen = this;
    // TRUE lets the dialog manager give the focus to the first enabled tab stop.
    return dialog_.OnInitDialog() != 0 ? 1 : 0;
  }

  // Calls still on their way from other threads find the window gone from here on.
  void End() {
    if (!ops_) return;
    ops_->Detach();
    dialog_.DetachOps();
    Unlink();
    ops_.reset();
  }

  // The dialog procedure's answer: TRUE when the message was handled here (or, for
  // WM_QUERYDRAGICON, the cursor), FALSE for the dialog manager's default.
  INT_PTR Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    if (!ops_) return 0;
    switch (message) {
      case kRunCallsMessage: ops_->RunPendingCalls(); return 1;
      case WM_COMMAND: dialog_.OnCommand(LOWORD(wParam), HIWORD(wParam)); return 1;
      case WM_SYSCOMMAND: dialog_.OnSysCommand(static_cast<UINT>(wParam), lParam); return 1;
      case WM_CLOSE: dialog_.OnClose(); return 1;
      case WM_PAINT: return ops_->Paint([this] { dialog_.OnPaint(); }) ? 1 : 0;
      case WM_QUERYDRAGICON: return reinterpret_cast<INT_PTR>(ProgramIcon(dialog_.OnQueryDragIcon()));
      case WM_DESTROY: End(); return 0;
      default: return 0;
    }
  }

 private:
  // Dialogs usually end newest first, but a dialog below another may end before it.
  void Unlink() {
    for (Session** link = &t_newestOpen; *link != nullptr; link = &(*link)->openedBefore_) {
      if (*link == this) {
        *link = openedBefore_;
        break;
      }
    }
    openedBefore_ = nullptr;
  }

  afx::CDialogEx& dialog_;
  HWND window_ = nullptr;
  std::shared_ptr<Win32WindowOps> ops_;
  Session* openedBefore_ = nullptr;
};

INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // The dialog manager carries the session's address as an integer: through the
  // creation's parameter, then in the window's user data.
  if (message == WM_INITDIALOG) {
    auto* session = reinterpret_cast<Session*>(lParam);  // NOLINT(performance-no-int-to-ptr)
    ::SetWindowLongPtrW(window, DWLP_USER, lParam);
    return session->Start(window);
  }
  // Messages before WM_INITDIALOG (the font, the creation) find no session yet.
  auto* session =
      reinterpret_cast<Session*>(::GetWindowLongPtrW(window, DWLP_USER));  // NOLINT(performance-no-int-to-ptr)
  return session != nullptr ? session->Handle(message, wParam, lParam) : 0;
}

}  // namespace

Win32DialogHost::Win32DialogHost(Win32Resources resources) : resources_(resources) {
  const INITCOMMONCONTROLSEX classes{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
  ::InitCommonControlsEx(&classes);
}

int Win32DialogHost::RunModal(afx::CDialogEx& dialog) {
  const DialogTemplate* found = resources_.findDialog != nullptr ? resources_.findDialog(dialog.TemplateId()) : nullptr;
  if (found == nullptr) return -1;
  const std::vector<std::uint16_t> layout = BuildDialogTemplate(*found);
  HWND owner = Session::NewestOpenWindow();
  Session session(dialog);
  const INT_PTR result =
      ::DialogBoxIndirectParamW(::GetModuleHandleW(nullptr), reinterpret_cast<LPCDLGTEMPLATEW>(layout.data()), owner,
                                DialogProc, reinterpret_cast<LPARAM>(&session));
  session.End();  // when the window could not be created
  return static_cast<int>(result);
}

int RunApplication(const Win32Resources& resources) {
  Win32DialogHost host(resources);
  SetDialogHost(&host);
  if (afx::CWinApp* theApp = afx::AfxGetApp()) theApp->InitInstance();
  SetDialogHost(nullptr);
  return 0;
}

}  // namespace platform::win32
