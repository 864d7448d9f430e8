#pragma once
// A small stand-in for the dialog framework the program is written against: a window
// (CWnd) whose controls are reached by control ID, dialogs (CDialogEx) built from a
// template and run modally by a host, control wrappers, and the file-open dialog.
// The host that really shows windows is the Qt one (platform/qt); tests use a
// recording fake. All texts are UTF-8.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/WinTypes.h"

using HICON = int;  // an icon is named by its resource ID; 0 is no icon
using HCURSOR = int;

namespace platform {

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
  virtual bool IsItemEnabled(int id) = 0;
  virtual void ShowItem(int id, int showCommand) = 0;
  virtual bool IsItemVisible(int id) = 0;

  virtual void ComboResetContent(int id) = 0;
  virtual int ComboAddString(int id, const std::string& text) = 0;
  virtual int ComboGetCount(int id) = 0;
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

// A window whose controls are addressed by control ID. While no host backs it (before
// the dialog is shown, after it has ended), every operation does nothing and answers
// with an empty value, so a late call from another thread is harmless.
class CWnd {
 public:
  CWnd() = default;
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;
  virtual ~CWnd() = default;

  void SetDlgItemText(int id, const std::string& text);
  std::string GetDlgItemText(int id);
  void EnableDlgItem(int id, BOOL enable);
  BOOL IsDlgItemEnabled(int id);
  void ShowDlgItem(int id, int showCommand);
  BOOL IsDlgItemVisible(int id);

  void ComboResetContent(int id);
  int ComboAddString(int id, const std::string& text);
  int ComboGetCount(int id);
  int ComboGetCurSel(int id);
  void ComboSetCurSel(int id, int index);
  std::string ComboGetLBText(int id, int index);

  void ProgressSetRange(int id, int low, int high);
  void ProgressSetPos(int id, int pos);

  void UpdateWindow();
  int MessageBox(const std::string& text, const std::string& caption, UINT type = MB_OK);
  std::optional<platform::FileDialogResult> ShowFileOpenDialog(const platform::FileDialogRequest& request);
  int GetFocusId();

  void SetIcon(HICON icon, BOOL big);
  BOOL IsIconic();
  platform::Rect GetClientRect();

  // The host attaches its operations when it shows the window and detaches them when
  // the window has gone; pending calls from other threads then find nothing.
  void AttachOps(std::shared_ptr<platform::IWindowOps> ops);
  void DetachOps();
  bool HasOps() const;

 protected:
  std::shared_ptr<platform::IWindowOps> Ops() const;

 private:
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
  explicit CDialogEx(int templateId, CWnd* parent = nullptr) : templateId_(templateId), parent_(parent) {}

  int TemplateId() const { return templateId_; }
  CWnd* Parent() const { return parent_; }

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
  CWnd* parent_;
};

// Binds control wrappers to the controls of a dialog.
class CDataExchange {
 public:
  CDataExchange(CWnd& dialog, BOOL saveAndValidate) : dialog_(dialog), save_(saveAndValidate) {}
  CWnd& Dialog() const { return dialog_; }
  BOOL SaveAndValidate() const { return save_; }

 private:
  CWnd& dialog_;
  BOOL save_;
};

// A control of a dialog, reached through the dialog by its ID.
class CDlgControl {
 public:
  CDlgControl() = default;
  void Bind(CWnd& parent, int id) {
    parent_ = &parent;
    id_ = id;
  }
  int GetDlgCtrlID() const { return id_; }
  void SetWindowText(const std::string& text) {
    if (parent_) parent_->SetDlgItemText(id_, text);
  }
  std::string GetWindowText() const { return parent_ ? parent_->GetDlgItemText(id_) : std::string(); }
  void EnableWindow(BOOL enable) {
    if (parent_) parent_->EnableDlgItem(id_, enable);
  }
  BOOL IsWindowEnabled() const { return parent_ ? parent_->IsDlgItemEnabled(id_) : FALSE; }
  void ShowWindow(int showCommand) {
    if (parent_) parent_->ShowDlgItem(id_, showCommand);
  }
  BOOL IsWindowVisible() const { return parent_ ? parent_->IsDlgItemVisible(id_) : FALSE; }

 protected:
  CWnd* parent_ = nullptr;
  int id_ = 0;
};

class CButton : public CDlgControl {};
class CStatic : public CDlgControl {};

class CComboBox : public CDlgControl {
 public:
  void ResetContent() {
    if (parent_) parent_->ComboResetContent(id_);
  }
  int AddString(const std::string& text) { return parent_ ? parent_->ComboAddString(id_, text) : CB_ERR; }
  int GetCount() const { return parent_ ? parent_->ComboGetCount(id_) : 0; }
  int GetCurSel() const { return parent_ ? parent_->ComboGetCurSel(id_) : CB_ERR; }
  void SetCurSel(int index) {
    if (parent_) parent_->ComboSetCurSel(id_, index);
  }
  std::string GetLBText(int index) const { return parent_ ? parent_->ComboGetLBText(id_, index) : std::string(); }
};

class CProgressCtrl : public CDlgControl {
 public:
  void SetRange(int low, int high) {
    if (parent_) parent_->ProgressSetRange(id_, low, high);
  }
  void SetPos(int pos) {
    if (parent_) parent_->ProgressSetPos(id_, pos);
  }
};

inline void DDX_Control(CDataExchange* dx, int id, CDlgControl& control) {
  control.Bind(dx->Dialog(), id);
}

namespace platform {

// Shows dialogs. The Qt host builds the window from the dialog's template.
class IDialogHost {
 public:
  virtual ~IDialogHost() = default;
  virtual int RunModal(CDialogEx& dialog) = 0;
};

IDialogHost* DialogHost();
void SetDialogHost(IDialogHost* host);

}  // namespace platform
