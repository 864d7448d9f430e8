#pragma once
// A small stand-in for the dialog framework the program is written against: a window
// (CWnd) whose controls are reached by control ID, dialogs (CDialogEx) built from a
// template and run modally by a host, control wrappers, and the file-open dialog.
// The hosts that really show windows are the Qt one (platform/qt) and the Win32 one
// (platform/win32); tests use a recording fake. All texts are UTF-8.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/WinTypes.h"

namespace platform {

using afx::HICON;
using afx::UINT;

struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
};

struct FileDialogRequest {
  std::string title;
  std::string filterDescription;            // "Quendralovix Firmware"
  std::vector<std::string> filterPatterns;  // "*_Quendralovix_*.bin", matched ignoring case
  std::string initialFileName;
  bool fileMustExist = true;
};

struct FileDialogResult {
  std::string path;  // full path of the chosen file
};

// What a running window offers. Implemented by the host of a shown dialog; every
// call may come from any thread and is carried out on the window's own thread.
class IWindowOps {
 public:
  virtual ~IWindowOps() = default;

  virtual void SetItemText(int id, const std::string& text) = 0;
  virtual std::string GetItemText(int id) = 0;  // a combo box gives its edit field
  virtual void EnableItem(int id, bool enable) = 0;
  virtual void ShowItem(int id, int showCommand) = 0;

  virtual void ComboResetContent(int id) = 0;
  virtual int ComboAddString(int id, const std::string& text) = 0;
  virtual int ComboGetCurSel(int id) = 0;
  virtual void ComboSetCurSel(int id, int index) = 0;
  virtual std::string ComboGetLBText(int id, int index) = 0;

  virtual void ProgressSetRange(int id, int low, int high) = 0;
  virtual void ProgressSetPos(int id, int pos) = 0;

  // Repaints the window at once.
  virtual void UpdateWindow() = 0;
  // A modal message box owned by the window; returns when the user has closed it.
  virtual int MessageBox(const std::string& text, const std::string& caption, UINT type) = 0;
  // Modal file-open dialog owned by the window; nothing when the user cancelled.
  virtual std::optional<FileDialogResult> ShowFileOpenDialog(const FileDialogRequest& request) = 0;

  // Control ID of the control that has the keyboard focus (a combo box's edit field
  // answers with the combo box's ID); 0 when no control of the window has it.
  virtual int GetFocusId() = 0;

  virtual void SetIcon(HICON icon, bool big) = 0;
  virtual bool HasSystemMenu() = 0;
  virtual void AppendSystemMenuSeparator() = 0;
  virtual void AppendSystemMenuItem(UINT commandId, const std::string& text) = 0;
  // The window system's own handling of a system-menu command (move, minimise, close...).
  virtual void DefaultSysCommand(UINT commandId, afx::LPARAM lParam) = 0;

  virtual bool IsIconic() = 0;
  virtual Rect GetClientRect() = 0;
  virtual int GetSystemIconWidth() = 0;
  virtual int GetSystemIconHeight() = 0;
  // Painting of a minimised window: erase the icon's background, draw the icon.
  virtual void EraseIconBackground() = 0;
  virtual void DrawIcon(int x, int y, HICON icon) = 0;

  // Ends the modal loop of the dialog with the given result.
  virtual void EndDialog(int result) = 0;
};

}  // namespace platform

namespace afx {

// A window whose controls are addressed by control ID. While no host backs it (before
// the dialog is shown, after it has ended), every operation does nothing and answers
// with an empty value, so a late call from another thread is harmless.
class CWnd {
 public:
  CWnd() = default;
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;
  virtual ~CWnd() = default;

  void SetDlgItemText(int id, const std::string& text) {
    WithOps([&](auto& ops) { ops.SetItemText(id, text); });
  }
  std::string GetDlgItemText(int id) const {
    return WithOps(std::string(), [&](auto& ops) { return ops.GetItemText(id); });
  }
  void EnableDlgItem(int id, BOOL enable) {
    WithOps([&](auto& ops) { ops.EnableItem(id, enable != FALSE); });
  }
  void ShowDlgItem(int id, int showCommand) {
    WithOps([&](auto& ops) { ops.ShowItem(id, showCommand); });
  }

  void ComboResetContent(int id) {
    WithOps([&](auto& ops) { ops.ComboResetContent(id); });
  }
  int ComboAddString(int id, const std::string& text) {
    return WithOps(CB_ERR, [&](auto& ops) { return ops.ComboAddString(id, text); });
  }
  int ComboGetCurSel(int id) const {
    return WithOps(CB_ERR, [&](auto& ops) { return ops.ComboGetCurSel(id); });
  }
  void ComboSetCurSel(int id, int index) {
    WithOps([&](auto& ops) { ops.ComboSetCurSel(id, index); });
  }
  std::string ComboGetLBText(int id, int index) const {
    return WithOps(std::string(), [&](auto& ops) { return ops.ComboGetLBText(id, index); });
  }

  void ProgressSetRange(int id, int low, int high) {
    WithOps([&](auto& ops) { ops.ProgressSetRange(id, low, high); });
  }
  void ProgressSetPos(int id, int pos) {
    WithOps([&](auto& ops) { ops.ProgressSetPos(id, pos); });
  }

  void UpdateWindow() {
    WithOps([](auto& ops) { ops.UpdateWindow(); });
  }
  int MessageBox(const std::string& text, const std::string& caption, UINT type = MB_OK) {
    return WithOps(IDOK, [&](auto& ops) { return ops.MessageBox(text, caption, type); });
  }
  std::optional<platform::FileDialogResult> ShowFileOpenDialog(const platform::FileDialogRequest& request) {
    return WithOps(std::optional<platform::FileDialogResult>(),
                   [&](auto& ops) { return ops.ShowFileOpenDialog(request); });
  }
  int GetFocusId() const {
    return WithOps(0, [](auto& ops) { return ops.GetFocusId(); });
  }

  void SetIcon(HICON icon, BOOL big) {
    WithOps([&](auto& ops) { ops.SetIcon(icon, big != FALSE); });
  }
  BOOL IsIconic() const {
    return WithOps(FALSE, [](auto& ops) { return ops.IsIconic() ? TRUE : FALSE; });
  }

  // The host attaches its operations when it shows the window and detaches them when
  // the window has gone; pending calls from other threads then find nothing.
  void AttachOps(std::shared_ptr<platform::IWindowOps> ops);
  void DetachOps();
  bool HasOps() const;

 protected:
  std::shared_ptr<platform::IWindowOps> Ops() const;

 private:
  // Carries a call to the host's operations, or answers whenGone without one.
  template <class R, class F>
  R WithOps(R whenGone, F call) const {
    const auto ops = Ops();
    return ops ? call(*ops) : whenGone;
  }
  template <class F>
  void WithOps(F call) const {
    if (const auto ops = Ops()) call(*ops);
  }

  mutable std::mutex opsMutex_;
  std::shared_ptr<platform::IWindowOps> ops_;
};

// The system menu of a window, as far as the program uses it.
class CMenu {
 public:
  explicit CMenu(std::shared_ptr<platform::IWindowOps> ops) : ops_(std::move(ops)) {}
  void AppendSeparator() { ops_->AppendSystemMenuSeparator(); }
  void AppendItem(UINT commandId, const std::string& text) { ops_->AppendSystemMenuItem(commandId, text); }

 private:
  std::shared_ptr<platform::IWindowOps> ops_;
};

class CDataExchange;

// A modal dialog built from a dialog template.
class CDialogEx : public CWnd {
 public:
  explicit CDialogEx(int templateId) : templateId_(templateId) {}

  int TemplateId() const { return templateId_; }

  // Shows the dialog through the installed host and returns its result (-1 when
  // there is no host or the window cannot be created).
  int DoModal();
  void EndDialog(int result);

  // The system menu, or nothing when the window has none. Valid while the window exists.
  std::optional<CMenu> GetSystemMenu(BOOL revert);

  // Message handling, called by the host on the window's thread.
  virtual BOOL OnInitDialog();
  virtual void OnOK();
  virtual void OnCancel();
  virtual void OnCommand(int id, int notifyCode);
  virtual void OnSysCommand(UINT id, LPARAM lParam);
  virtual void OnClose();
  virtual void OnPaint();
  virtual HCURSOR OnQueryDragIcon();

 protected:
  virtual void DoDataExchange(CDataExchange* dx);

 private:
  int templateId_;
};

// Binds control wrappers to the controls of a dialog.
class CDataExchange {
 public:
  explicit CDataExchange(CWnd& dialog) : dialog_(dialog) {}
  CWnd& Dialog() const { return dialog_; }

 private:
  CWnd& dialog_;
};

// A control of a dialog, reached through the dialog by its ID.
class CDlgControl {
 public:
  void Bind(CWnd& parent, int id) {
    parent_ = &parent;
    id_ = id;
  }
  int GetDlgCtrlID() const { return id_; }
  void SetWindowText(const std::string& text) { Parent().SetDlgItemText(id_, text); }
  std::string GetWindowText() const { return Parent().GetDlgItemText(id_); }
  void EnableWindow(BOOL enable) { Parent().EnableDlgItem(id_, enable); }
  void ShowWindow(int showCommand) { Parent().ShowDlgItem(id_, showCommand); }

 protected:
  // An unbound control acts on a window without a host: every call does nothing.
  CWnd& Parent() const { return parent_ != nullptr ? *parent_ : Unbound(); }

 private:
  static CWnd& Unbound();
  CWnd* parent_ = nullptr;
  int id_ = 0;
};

class CButton : public CDlgControl {};
class CStatic : public CDlgControl {};

class CComboBox : public CDlgControl {
 public:
  void ResetContent() { Parent().ComboResetContent(GetDlgCtrlID()); }
  int AddString(const std::string& text) { return Parent().ComboAddString(GetDlgCtrlID(), text); }
  int GetCurSel() const { return Parent().ComboGetCurSel(GetDlgCtrlID()); }
  void SetCurSel(int index) { Parent().ComboSetCurSel(GetDlgCtrlID(), index); }
  std::string GetLBText(int index) const { return Parent().ComboGetLBText(GetDlgCtrlID(), index); }
};

class CProgressCtrl : public CDlgControl {
 public:
  void SetRange(int low, int high) { Parent().ProgressSetRange(GetDlgCtrlID(), low, high); }
  void SetPos(int pos) { Parent().ProgressSetPos(GetDlgCtrlID(), pos); }
};

inline void DDX_Control(CDataExchange* dx, int id, CDlgControl& control) {
  control.Bind(dx->Dialog(), id);
}

}  // namespace afx

namespace platform {

// Shows dialogs. The Qt host builds the window from the dialog's template.
class IDialogHost {
 public:
  virtual ~IDialogHost() = default;
  virtual int RunModal(afx::CDialogEx& dialog) = 0;
};

IDialogHost* DialogHost();
void SetDialogHost(IDialogHost* host);

}  // namespace platform
