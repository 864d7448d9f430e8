/*
 * Carries out a dialog's operations through the Win32 API, turning text from UTF-8 to UTF-16 on
 * the way in and back on the way out. Operations on the window pass a lambda to the bridge, which
 * runs it directly on the window's thread or queues it and posts kRunCallsMessage from another
 * one. Lambdas capture their arguments by copy, since a caller released by Detach may return while
 * its call still runs. Drawing works only inside Paint, which shares inPaint_, paintDc_ and paint_
 * with PaintDc.
 */
#include "platform/win32/Win32WindowOps.h"

#include <algorithm>
#include <vector>

#include "platform/win32/WideText.h"

namespace platform::win32 {
namespace {

// The longest path the open dialog hands back, in UTF-16 units with the terminator.
constexpr DWORD kPathBufferLength = 32768;

std::string WindowText(HWND window) {
  if (window == nullptr) return {};
  const int length = ::GetWindowTextLengthW(window);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  const int copied = ::GetWindowTextW(window, text.data(), length + 1);
  // The length asked for beforehand may exceed the real one, so the copied count decides; this
  // also cuts off the terminator.
  text.resize(static_cast<std::size_t>(std::max(copied, 0)));
  return WideToUtf8(text);
}

// The list of a drop-down combo box is at least as wide as its widest item.
void WidenDroppedList(HWND combo, const std::wstring& item) {
  HDC dc = ::GetDC(combo);
  if (dc == nullptr) return;
  // WM_GETFONT answers with the font's handle as its result.
  const auto font =
      reinterpret_cast<HFONT>(::SendMessageW(combo, WM_GETFONT, 0, 0));  // NOLINT(performance-no-int-to-ptr)
  // A fresh device context holds the system font, so the combo's own font must be selected for the
  // measured width to match.
  const HGDIOBJ previous = font != nullptr ? ::SelectObject(dc, font) : nullptr;
  SIZE size{};
  const bool measured = ::GetTextExtentPoint32W(dc, item.c_str(), static_cast<int>(item.size()), &size) != 0;
  TEXTMETRICW metrics{};
  ::GetTextMetricsW(dc, &metrics);
  // The font belongs to the combo, so the context gets its old one back before release.
  if (previous != nullptr) ::SelectObject(dc, previous);
  ::ReleaseDC(combo, dc);
  if (!measured) return;
  // Room for the list's frame, the item's margins and a vertical scroll bar.
  const int wanted = size.cx + 2 * metrics.tmAveCharWidth + ::GetSystemMetrics(SM_CXVSCROLL);
  // An item 200 pixels wide, with an average character of 7 and a scroll bar of 17, wants 200 + 14
  // + 17 = 231. A list already 240 wide stays so: the width only grows here.
  const auto current = static_cast<int>(::SendMessageW(combo, CB_GETDROPPEDWIDTH, 0, 0));
  if (wanted > current) ::SendMessageW(combo, CB_SETDROPPEDWIDTH, static_cast<WPARAM>(wanted), 0);
}

// "Description\0pattern;pattern\0\0", as the open dialog takes its filter.
std::wstring FilterOf(const FileDialogRequest& request) {
  std::wstring filter = Utf8ToWide(request.filterDescription);
  filter.push_back(L'\0');
  for (std::size_t i = 0; i < request.filterPatterns.size(); ++i) {
    if (i > 0) filter.push_back(L';');
    filter += Utf8ToWide(request.filterPatterns[i]);
  }
  // The first zero ends the patterns, the second ends the whole list; patterns *.a and *.b give
  // "*.a;*.b" before them.
  filter.push_back(L'\0');
  filter.push_back(L'\0');
  return filter;
}

}  // namespace

::HICON ProgramIcon(afx::HICON id) {
  if (id <= 0) return nullptr;
  // Icons loaded this way are shared: the system keeps them for the process's life.
  return ::LoadIconW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id));
}

// A post that fails makes the bridge take the call back and answer with the fallback instead of
// waiting.
Win32WindowOps::Win32WindowOps(HWND window)
    : window_(window), bridge_([window] { return ::PostMessageW(window, kRunCallsMessage, 0, 0) != 0; }) {}

bool Win32WindowOps::Paint(const std::function<void()>& paint) {
  inPaint_ = true;
  paint();
  inPaint_ = false;
  // Without a drawing call BeginPaint never ran, so the window's update region is still pending
  // for the dialog manager to paint.
  if (paintDc_ == nullptr) return false;
  ::EndPaint(window_, &paint_);
  paintDc_ = nullptr;
  return true;
}

HDC Win32WindowOps::PaintDc() {
  // BeginPaint clears the update region, so it runs once per WM_PAINT and later drawings reuse its
  // context. Outside Paint the result is null and callers draw nothing.
  if (inPaint_ && paintDc_ == nullptr) paintDc_ = ::BeginPaint(window_, &paint_);
  return paintDc_;
}

void Win32WindowOps::SetItemText(int id, const std::string& text) {
  bridge_.Do([=, this] { ::SetDlgItemTextW(window_, id, Utf8ToWide(text).c_str()); });
}

std::string Win32WindowOps::GetItemText(int id) {
  // A combo box answers with its edit field's text.
  return bridge_.Call([=, this] { return WindowText(::GetDlgItem(window_, id)); });
}

void Win32WindowOps::EnableItem(int id, bool enable) {
  bridge_.Do([=, this] {
    if (HWND item = ::GetDlgItem(window_, id)) ::EnableWindow(item, enable ? 1 : 0);
  });
}

void Win32WindowOps::ShowItem(int id, int showCommand) {
  bridge_.Do([=, this] {
    if (HWND item = ::GetDlgItem(window_, id)) ::ShowWindow(item, showCommand);
  });
}

void Win32WindowOps::ComboResetContent(int id) {
  bridge_.Do([=, this] { ::SendDlgItemMessageW(window_, id, CB_RESETCONTENT, 0, 0); });
}

// Returns the new item's index, or a negative value on failure. The fallback is CB_ERR because a
// default of 0 would name the first item.
int Win32WindowOps::ComboAddString(int id, const std::string& text) {
  return bridge_.Call(
      [=, this] {
        HWND combo = ::GetDlgItem(window_, id);
        if (combo == nullptr) return afx::CB_ERR;
        const std::wstring item = Utf8ToWide(text);
        const auto index =
            static_cast<int>(::SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str())));
        if (index >= 0) WidenDroppedList(combo, item);
        return index;
      },
      afx::CB_ERR);
}

int Win32WindowOps::ComboGetCurSel(int id) {
  return bridge_.Call([=, this] { return static_cast<int>(::SendDlgItemMessageW(window_, id, CB_GETCURSEL, 0, 0)); },
                      afx::CB_ERR);
}

void Win32WindowOps::ComboSetCurSel(int id, int index) {
  bridge_.Do([=, this] { ::SendDlgItemMessageW(window_, id, CB_SETCURSEL, static_cast<WPARAM>(index), 0); });
}

std::string Win32WindowOps::ComboGetLBText(int id, int index) {
  return bridge_.Call([=, this] {
    HWND combo = ::GetDlgItem(window_, id);
    if (combo == nullptr) return std::string();
    const auto length = ::SendMessageW(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
    // An index without an item answers with a negative length, which must not reach the buffer
    // size below.
    if (length < 0) return std::string();
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const auto copied =
        ::SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(std::max<LRESULT>(copied, 0)));
    return WideToUtf8(text);
  });
}

void Win32WindowOps::ProgressSetRange(int id, int low, int high) {
  // Both bounds travel in one LPARAM, 16 bits each, low in the lower half: 0 and 100 become
  // 0x00640000.
  bridge_.Do([=, this] { ::SendDlgItemMessageW(window_, id, PBM_SETRANGE, 0, MAKELPARAM(low, high)); });
}

void Win32WindowOps::ProgressSetPos(int id, int pos) {
  bridge_.Do([=, this] { ::SendDlgItemMessageW(window_, id, PBM_SETPOS, static_cast<WPARAM>(pos), 0); });
}

void Win32WindowOps::UpdateWindow() {
  // What is due to be painted, the controls included, is painted now.
  bridge_.Do([this] { ::RedrawWindow(window_, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN); });
}

// Blocks until the user answers. Once the window has gone, the result is IDOK, as if the box had
// been confirmed.
int Win32WindowOps::MessageBox(const std::string& text, const std::string& caption, afx::UINT type) {
  return bridge_.Call(
      [=, this] { return ::MessageBoxW(window_, Utf8ToWide(text).c_str(), Utf8ToWide(caption).c_str(), type); },
      afx::IDOK);
}

std::optional<FileDialogResult> Win32WindowOps::ShowFileOpenDialog(const FileDialogRequest& request) {
  return bridge_.Call([=, this]() -> std::optional<FileDialogResult> {
    const std::wstring filter = FilterOf(request);
    const std::wstring title = Utf8ToWide(request.title);
    std::vector<wchar_t> path(kPathBufferLength, L'\0');
    const std::wstring initial = Utf8ToWide(request.initialFileName);
    // At most 32767 units are copied, so the buffer's last zero stays as terminator; the dialog
    // later writes the chosen path over this name.
    std::copy_n(initial.begin(), std::min<std::size_t>(initial.size(), path.size() - 1), path.begin());

    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = window_;
    dialog.lpstrFilter = filter.c_str();
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = path.data();
    dialog.nMaxFile = kPathBufferLength;
    dialog.lpstrTitle = title.c_str();
    dialog.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_ENABLESIZING;
    if (request.fileMustExist) dialog.Flags |= OFN_FILEMUSTEXIST;
    // Zero means cancelled as well as failed; both give no result.
    if (::GetOpenFileNameW(&dialog) == 0) return std::nullopt;
    return FileDialogResult{WideToUtf8(path.data())};
  });
}

int Win32WindowOps::GetFocusId() {
  // GetFocus sees only the calling thread's own focus, so this has to run on the window's thread.
  return bridge_.Call([this] {
    HWND focus = ::GetFocus();
    if (focus == nullptr || ::IsChild(window_, focus) == 0) return 0;
    // The control of the dialog that holds the focus: a combo box for its edit field.
    HWND control = focus;
    // IsChild has shown window_ to be an ancestor, so the climb ends, at the direct child of the
    // dialog.
    for (HWND parent = ::GetAncestor(control, GA_PARENT); parent != window_;
         parent = ::GetAncestor(control, GA_PARENT)) {
      control = parent;
    }
    return ::GetDlgCtrlID(control);
  });
}

// An icon id of 0 or less sends a null handle, which removes the window's icon.
void Win32WindowOps::SetIcon(afx::HICON icon, bool big) {
  bridge_.Do([=, this] {
    ::SendMessageW(window_, WM_SETICON, big ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(ProgramIcon(icon)));
  });
}

bool Win32WindowOps::HasSystemMenu() {
  return bridge_.Call([this] { return ::GetSystemMenu(window_, 0) != nullptr; });
}

void Win32WindowOps::AppendSystemMenuSeparator() {
  bridge_.Do([this] {
    if (HMENU menu = ::GetSystemMenu(window_, 0)) ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  });
}

void Win32WindowOps::AppendSystemMenuItem(afx::UINT commandId, const std::string& text) {
  bridge_.Do([=, this] {
    if (HMENU menu = ::GetSystemMenu(window_, 0)) {
      ::AppendMenuW(menu, MF_STRING, commandId, Utf8ToWide(text).c_str());
    }
  });
}

void Win32WindowOps::DefaultSysCommand(afx::UINT commandId, afx::LPARAM lParam) {
  // Goes straight to the default procedure; sending WM_SYSCOMMAND to the window would enter the
  // dialog's own handler again.
  bridge_.Do([=, this] { ::DefWindowProcW(window_, WM_SYSCOMMAND, commandId, lParam); });
}

bool Win32WindowOps::IsIconic() {
  return bridge_.Call([this] { return ::IsIconic(window_) != 0; });
}

Rect Win32WindowOps::GetClientRect() {
  return bridge_.Call([this] {
    RECT client{};
    ::GetClientRect(window_, &client);
    return Rect{client.left, client.top, client.right, client.bottom};
  });
}

// A system-wide metric needs no window, so this skips the bridge and still answers after Detach.
int Win32WindowOps::GetSystemIconWidth() {
  return ::GetSystemMetrics(SM_CXICON);
}

int Win32WindowOps::GetSystemIconHeight() {
  return ::GetSystemMetrics(SM_CYICON);
}

void Win32WindowOps::EraseIconBackground() {
  bridge_.Do([this] {
    if (HDC dc = PaintDc()) ::SendMessageW(window_, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  });
}

void Win32WindowOps::DrawIcon(int x, int y, afx::HICON icon) {
  bridge_.Do([=, this] {
    // Fetched before the icon is checked, so even a missing icon begins the paint and makes Paint
    // return true.
    HDC dc = PaintDc();
    ::HICON handle = ProgramIcon(icon);
    if (dc != nullptr && handle != nullptr) ::DrawIcon(dc, x, y, handle);
  });
}

void Win32WindowOps::EndDialog(int result) {
  // Only marks the dialog as ended; the dialog manager closes it after the current message handler
  // returns.
  bridge_.Do([=, this] { ::EndDialog(window_, result); });
}

}  // namespace platform::win32
