#pragma once
// A recording window: keeps each control's state as a real window would, records
// message boxes and file dialogs and answers them from a script. Built from a dialog
// template so that its controls start as the template says. Thread-safe.

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Trace.h"
#include "platform/Clock.h"
#include "platform/window/DialogTemplate.h"
#include "platform/window/Window.h"

namespace fakes {

using afx::CB_ERR;
using afx::HICON;
using afx::UINT;

struct ControlState {
  std::string text;
  bool enabled = true;
  bool visible = true;
  std::vector<std::string> items;  // combo box list
  int curSel = CB_ERR;
  int rangeLow = 0, rangeHigh = 100, pos = 0;  // progress bar
};

struct MessageBoxRecord {
  std::string text;
  std::string caption;
  UINT type;
};

class FakeWindow final : public platform::IWindowOps {
 public:
  explicit FakeWindow(const platform::DialogTemplate& dialog, Trace* trace = nullptr);

  // IWindowOps
  void SetItemText(int id, const std::string& text) override;
  std::string GetItemText(int id) override;
  void EnableItem(int id, bool enable) override;
  bool IsItemEnabled(int id);
  void ShowItem(int id, int showCommand) override;
  bool IsItemVisible(int id);
  void ComboResetContent(int id) override;
  int ComboAddString(int id, const std::string& text) override;
  int ComboGetCount(int id);
  int ComboGetCurSel(int id) override;
  void ComboSetCurSel(int id, int index) override;
  std::string ComboGetLBText(int id, int index) override;
  void ProgressSetRange(int id, int low, int high) override;
  void ProgressSetPos(int id, int pos) override;
  void UpdateWindow() override;
  int MessageBox(const std::string& text, const std::string& caption, UINT type) override;
  std::optional<platform::FileDialogResult> ShowFileOpenDialog(const platform::FileDialogRequest& request) override;
  int GetFocusId() override;
  void SetIcon(HICON icon, bool big) override;
  bool HasSystemMenu() override;
  void AppendSystemMenuSeparator() override;
  void AppendSystemMenuItem(UINT commandId, const std::string& text) override;
  void DefaultSysCommand(UINT commandId, afx::LPARAM lParam) override;
  bool IsIconic() override;
  platform::Rect GetClientRect() override;
  int GetSystemIconWidth() override { return 32; }
  int GetSystemIconHeight() override { return 32; }
  void EraseIconBackground() override;
  void DrawIcon(int x, int y, HICON icon) override;
  void EndDialog(int result) override;

  // Inspection.
  std::vector<UINT> DefaultSysCommands() const;
  ControlState Control(int id) const;
  std::vector<MessageBoxRecord> MessageBoxes() const;
  std::vector<platform::FileDialogRequest> FileDialogs() const;
  std::optional<int> EndResult() const;
  std::vector<std::string> SystemMenu() const;  // "-" for a separator
  std::map<bool, HICON> Icons() const;          // big -> icon
  std::vector<std::pair<int, int>> DrawnIcons() const;
  int UpdateCount() const;

  // Script.
  void SetFocusId(int id);
  void SetIconic(bool iconic, platform::Rect client = {});
  void SetHasSystemMenu(bool has);
  // The user picks item index in the combo box's list: selection and edit field follow.
  void PickComboItem(int id, int index);
  // Answers of the next file dialogs (nothing = cancelled); without one the dialog is cancelled.
  void QueueFileDialogAnswer(std::optional<std::string> path);
  // Called while a message box is open, before it is answered (IDOK).
  void OnMessageBox(std::function<void(const MessageBoxRecord&)> callback);
  // Like a real window, which carries out another thread's calls only when its own
  // thread is free: while held, calls from threads other than the creating one wait.
  void HoldOtherThreads(bool hold);

 private:
  ControlState& At(int id);
  void Record(const std::string& what);
  void WaitIfHeld();

  mutable std::mutex mutex_;
  std::mutex holdMutex_;
  std::condition_variable holdReleased_;
  bool hold_ = false;
  std::thread::id owner_ = std::this_thread::get_id();
  Trace* trace_;
  std::map<int, ControlState> controls_;
  std::vector<MessageBoxRecord> boxes_;
  std::vector<platform::FileDialogRequest> fileDialogs_;
  std::deque<std::optional<std::string>> fileAnswers_;
  std::function<void(const MessageBoxRecord&)> onBox_;
  std::optional<int> endResult_;
  std::vector<std::string> systemMenu_;
  std::vector<UINT> defaultSysCommands_;
  bool hasSystemMenu_ = true;
  std::map<bool, HICON> icons_;
  std::vector<std::pair<int, int>> drawn_;
  int focusId_ = 0;
  bool iconic_ = false;
  platform::Rect client_{0, 0, 452, 260};
  int updates_ = 0;
};

// Runs dialogs on FakeWindows: RunModal builds a window from the dialog's template,
// runs OnInitDialog, then the script for that template ID (which acts as the user),
// and returns the dialog's result.
class FakeDialogHost final : public platform::IDialogHost {
 public:
  using UserScript = std::function<void(afx::CDialogEx& dialog, FakeWindow& window)>;
  FakeDialogHost();
  ~FakeDialogHost() override;

  int RunModal(afx::CDialogEx& dialog) override;
  void SetUser(int templateId, UserScript script);
  // Template IDs of the dialogs shown, in order.
  std::vector<int> Shown() const;

 private:
  mutable std::mutex mutex_;
  std::map<int, UserScript> users_;
  std::vector<int> shown_;
};

}  // namespace fakes
