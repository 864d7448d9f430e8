#pragma once
// The window operations of one shown dialog on Qt. Calls from another thread are
// carried over to the window's thread and wait for it; once the window has gone they
// return at once with an empty answer.

#include "platform/window/CallBridge.h"
#include "platform/window/Window.h"

namespace platform::qt {

class QtDialogWindow;

class QtWindowOps final : public IWindowOps {
 public:
  explicit QtWindowOps(QtDialogWindow* window);

  // On the window's thread, before the window is destroyed.
  void Detach() { bridge_.Detach(); }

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
  int MessageBox(const std::string& text, const std::string& caption, UINT type) override;
  std::optional<FileDialogResult> ShowFileOpenDialog(const FileDialogRequest& request) override;
  int GetFocusId() override;
  void SetIcon(HICON icon, bool big) override;
  bool HasSystemMenu() override { return true; }
  void AppendSystemMenuSeparator() override;
  void AppendSystemMenuItem(UINT commandId, const std::string& text) override;
  // Moving, sizing and minimising belong to the window manager.
  void DefaultSysCommand(UINT /*commandId*/, afx::LPARAM /*lParam*/) override {}
  bool IsIconic() override;
  Rect GetClientRect() override;
  int GetSystemIconWidth() override { return 32; }
  int GetSystemIconHeight() override { return 32; }
  void EraseIconBackground() override;
  void DrawIcon(int x, int y, HICON icon) override;
  void EndDialog(int result) override;

 private:
  QtDialogWindow* window_;
  CallBridge bridge_;
};

}  // namespace platform::qt
