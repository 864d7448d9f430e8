/*
 * Forwards window and dialog calls to the operations a host has attached, and gives a neutral
 * answer while there are none. CWnd guards the shared pointer to them with a mutex, and each call
 * works on its own copy taken through Ops(). DoModal passes the dialog to the installed
 * IDialogHost; the dialog's handlers then supply the default reactions, and OK and Cancel both
 * finish in EndDialog.
 */
#include "platform/Window.h"

#include <atomic>

namespace platform {
namespace {
std::atomic<IDialogHost*> g_host{nullptr};
}  // namespace

IDialogHost* DialogHost() {
  return g_host.load(std::memory_order_acquire);
}
void SetDialogHost(IDialogHost* host) {
  g_host.store(host, std::memory_order_release);
}

}  // namespace platform

void CWnd::AttachOps(std::shared_ptr<platform::IWindowOps> ops) {
  std::lock_guard lock(opsMutex_);
  ops_ = std::move(ops);
}

void CWnd::DetachOps() {
  // Takes over the window's reference so that, if it is the last one, the operations are destroyed
  // after the lock is released. Their destructor could otherwise run with opsMutex_ held and
  // deadlock on a call back into this window.
  std::shared_ptr<platform::IWindowOps> old;
  {
    std::lock_guard lock(opsMutex_);
    old.swap(ops_);
  }
}

bool CWnd::HasOps() const {
  return Ops() != nullptr;
}

// Returns a copy, which keeps the operations alive for the caller even if DetachOps runs
// meanwhile. The lock is not held during the forwarded call, so a message box that stays open does
// not block AttachOps, DetachOps or calls from other threads.
std::shared_ptr<platform::IWindowOps> CWnd::Ops() const {
  std::lock_guard lock(opsMutex_);
  return ops_;
}

void CWnd::SetDlgItemText(int id, const std::string& text) {
  if (auto ops = Ops()) ops->SetItemText(id, text);
}
std::string CWnd::GetDlgItemText(int id) {
  auto ops = Ops();
  return ops ? ops->GetItemText(id) : std::string();
}
void CWnd::EnableDlgItem(int id, BOOL enable) {
  if (auto ops = Ops()) ops->EnableItem(id, enable != FALSE);
}
BOOL CWnd::IsDlgItemEnabled(int id) {
  auto ops = Ops();
  return ops && ops->IsItemEnabled(id) ? TRUE : FALSE;
}
void CWnd::ShowDlgItem(int id, int showCommand) {
  if (auto ops = Ops()) ops->ShowItem(id, showCommand);
}
BOOL CWnd::IsDlgItemVisible(int id) {
  auto ops = Ops();
  return ops && ops->IsItemVisible(id) ? TRUE : FALSE;
}
void CWnd::ComboResetContent(int id) {
  if (auto ops = Ops()) ops->ComboResetContent(id);
}
int CWnd::ComboAddString(int id, const std::string& text) {
  auto ops = Ops();
  return ops ? ops->ComboAddString(id, text) : CB_ERR;
}
int CWnd::ComboGetCount(int id) {
  auto ops = Ops();
  return ops ? ops->ComboGetCount(id) : 0;
}
int CWnd::ComboGetCurSel(int id) {
  auto ops = Ops();
  return ops ? ops->ComboGetCurSel(id) : CB_ERR;
}
void CWnd::ComboSetCurSel(int id, int index) {
  if (auto ops = Ops()) ops->ComboSetCurSel(id, index);
}
std::string CWnd::ComboGetLBText(int id, int index) {
  auto ops = Ops();
  return ops ? ops->ComboGetLBText(id, index) : std::string();
}
void CWnd::ProgressSetRange(int id, int low, int high) {
  if (auto ops = Ops()) ops->ProgressSetRange(id, low, high);
}
void CWnd::ProgressSetPos(int id, int pos) {
  if (auto ops = Ops()) ops->ProgressSetPos(id, pos);
}
void CWnd::UpdateWindow() {
  if (auto ops = Ops()) ops->UpdateWindow();
}
int CWnd::MessageBox(const std::string& text, const std::string& caption, UINT type) {
  auto ops = Ops();
  // Without a host nobody can answer, and the caller goes on as if OK had been pressed.
  return ops ? ops->MessageBox(text, caption, type) : IDOK;
}
std::optional<platform::FileDialogResult> CWnd::ShowFileOpenDialog(const platform::FileDialogRequest& request) {
  auto ops = Ops();
  if (!ops) return std::nullopt;
  return ops->ShowFileOpenDialog(request);
}
int CWnd::GetFocusId() {
  auto ops = Ops();
  // 0 also stands for a window in which no control has the focus.
  return ops ? ops->GetFocusId() : 0;
}
void CWnd::SetIcon(HICON icon, BOOL big) {
  if (auto ops = Ops()) ops->SetIcon(icon, big != FALSE);
}
BOOL CWnd::IsIconic() {
  auto ops = Ops();
  return ops && ops->IsIconic() ? TRUE : FALSE;
}
platform::Rect CWnd::GetClientRect() {
  auto ops = Ops();
  return ops ? ops->GetClientRect() : platform::Rect{};
}

int CDialogEx::DoModal() {
  platform::IDialogHost* host = platform::DialogHost();
  return host != nullptr ? host->RunModal(*this) : -1;
}

void CDialogEx::EndDialog(int result) {
  if (auto ops = Ops()) ops->EndDialog(result);
}

std::optional<CMenu> CDialogEx::GetSystemMenu(BOOL /*revert*/) {
  auto ops = Ops();
  if (!ops || !ops->HasSystemMenu()) return std::nullopt;
  // The menu shares ownership of the operations, so its calls never meet a dangling pointer, even
  // after DetachOps.
  return CMenu(std::move(ops));
}

void CDialogEx::DoDataExchange(CDataExchange* /*dx*/) {}

// The exchange lets an override of DoDataExchange bind its control wrappers. Until DDX_Control has
// run, a wrapper has no parent and its calls do nothing, so an override of OnInitDialog has to
// call this one before it uses them.
BOOL CDialogEx::OnInitDialog() {
  CDataExchange dx(*this, FALSE);
  DoDataExchange(&dx);
  return TRUE;
}

void CDialogEx::OnOK() {
  CDataExchange dx(*this, TRUE);
  // Comes before EndDialog, while the controls can still be reached.
  DoDataExchange(&dx);
  EndDialog(IDOK);
}

void CDialogEx::OnCancel() {
  EndDialog(IDCANCEL);
}

void CDialogEx::OnCommand(int id, int notifyCode) {
  // Other notifications, such as CBN_SELENDOK from a combo box, must not close the dialog even if
  // the control's ID is 1 or 2.
  if (notifyCode != BN_CLICKED) return;
  if (id == IDOK) OnOK();
  if (id == IDCANCEL) OnCancel();
}

void CDialogEx::OnSysCommand(UINT /*id*/, LPARAM /*lParam*/) {
  // Moving, sizing and minimising belong to the window manager.
}

void CDialogEx::OnClose() {
  // Goes through the virtual OnCancel, so a dialog that overrides it to refuse or delay closing
  // covers the window's close button as well.
  OnCancel();
}

void CDialogEx::OnPaint() {}

HCURSOR CDialogEx::OnQueryDragIcon() {
  return 0;
}
