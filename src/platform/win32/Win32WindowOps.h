#pragma once
// The window operations of one dialog shown by the Win32 dialog manager. Each is the
// dialog manager's own call or message on the dialog or its control; calls from
// another thread are carried over to the window's thread and wait for it, and once the
// window has gone they return at once with an empty answer.

#include <functional>

#include "platform/win32/WinApi.h"
#include "platform/window/CallBridge.h"
#include "platform/window/Window.h"

namespace platform::win32 {

// The message that wakes the window's thread for calls from other threads.
inline constexpr UINT kRunCallsMessage = WM_APP + 0x4B;

class Win32WindowOps final : public IWindowOps {
 public:
  // On the window's thread, once the dialog manager has created the window.
  explicit Win32WindowOps(HWND window);

  // On the window's thread: the calls waiting for it, and the window's end.
  void RunPendingCalls() { bridge_.RunPending(); }
  void Detach() { bridge_.Detach(); }

  // A WM_PAINT: paint runs the dialog's handler. True when it painted the window
  // itself; false leaves the painting to the dialog manager.
  bool Paint(const std::function<void()>& paint);

  void SetItemText(int id, const std::string& text) override;
  std::string GetItemText(int id) override;
  void EnableItem(int id, bool enable) override;
  void ShowItem(int id, int showCommand) override;
  void ComboResetContent(int id) override;
  int ComboAddString(int id, const std::string& text) override;
  int ComboGetCurSel(int id) override;
  void ComboSetCurSel(int id, int index) override;
  std::string ComboGetLBText(int id, int index) override;
  void ProgressSetRange(int id, int low, int high) override;
  void ProgressSetPos(int id, int pos) override;
  void UpdateWindow() override;
  int MessageBox(const std::string& text, const std::string& caption, afx::UINT type) override;
  std::optional<FileDialogResult> ShowFileOpenDialog(const FileDialogRequest& request) override;
  int GetFocusId() override;
  void SetIcon(afx::HICON icon, bool big) override;
  bool HasSystemMenu() override;
  void AppendSystemMenuSeparator() override;
  void AppendSystemMenuItem(afx::UINT commandId, const std::string& text) override;
  void DefaultSysCommand(afx::UINT commandId, afx::LPARAM lParam) override;
  bool IsIconic() override;
  Rect GetClientRect() override;
  int GetSystemIconWidth() override;
  int GetSystemIconHeight() override;
  void EraseIconBackground() override;
  void DrawIcon(int x, int y, afx::HICON icon) override;
  void EndDialog(int result) override;

 private:
  // The device context of the WM_PAINT in progress, begun at the first drawing; none
  // outside a WM_PAINT.
  HDC PaintDc();

  const HWND window_;
  CallBridge bridge_;
  bool inPaint_ = false;
  HDC paintDc_ = nullptr;
  PAINTSTRUCT paint_{};
};

// The icon resource of the program's own executable; nullptr when it has none.
::HICON ProgramIcon(afx::HICON id);

}  // namespace platform::win32
