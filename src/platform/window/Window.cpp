/*
 * Holds the one process-wide dialog host and the code that lets dialogs act on a shown window.
 * DoModal hands the dialog to the host and gives -1 without one, so the host must be set first.
 * The other dialog methods take a shared copy of the window's operations and do nothing once these
 * are detached.
 */
#include "platform/window/Window.h"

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

namespace afx {

void CWnd::AttachOps(std::shared_ptr<platform::IWindowOps> ops) {
  std::lock_guard lock(opsMutex_);
  ops_ = std::move(ops);
}

void CWnd::DetachOps() {
  // Swapped out under the lock but released after it: if this is the last reference, the
  // destructor runs without opsMutex_ held and may call back into this window without deadlock.
  std::shared_ptr<platform::IWindowOps> old;
  {
    std::lock_guard lock(opsMutex_);
    old.swap(ops_);
  }
}

bool CWnd::HasOps() const {
  return Ops() != nullptr;
}

std::shared_ptr<platform::IWindowOps> CWnd::Ops() const {
  std::lock_guard lock(opsMutex_);
  return ops_;
}

// One window shared by all unbound controls; with no operations attached, ComboGetCurSel gives
// CB_ERR, for example.
CWnd& CDlgControl::Unbound() {
  static CWnd nowhere;
  return nowhere;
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
  return CMenu(std::move(ops));
}

void CDialogEx::DoDataExchange(CDataExchange* /*dx*/) {}

BOOL CDialogEx::OnInitDialog() {
  CDataExchange dx(*this);
  DoDataExchange(&dx);
  return TRUE;
}

void CDialogEx::OnOK() {
  CDataExchange dx(*this);
  DoDataExchange(&dx);
  EndDialog(IDOK);
}

void CDialogEx::OnCancel() {
  EndDialog(IDCANCEL);
}

void CDialogEx::OnCommand(int id, int notifyCode) {
  if (notifyCode != BN_CLICKED) return;
  if (id == IDOK) OnOK();
  if (id == IDCANCEL) OnCancel();
}

void CDialogEx::OnSysCommand(UINT id, LPARAM lParam) {
  if (auto ops = Ops()) ops->DefaultSysCommand(id, lParam);
}

void CDialogEx::OnClose() {
  OnCancel();
}

void CDialogEx::OnPaint() {}

HCURSOR CDialogEx::OnQueryDragIcon() {
  return 0;
}

}  // namespace afx
