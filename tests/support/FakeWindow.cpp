/*
 * Stands in for a real window and for the host that runs modal dialogs. FakeDialogHost::RunModal()
 * builds a FakeWindow from a template, attaches it to the dialog and lets a script play the user;
 * the dialog's calls then change the control states in controls_, which tests read back as copies.
 * Operations that can be held pass WaitIfHeld() before they take mutex_, and trace entries are
 * written after it is released. Queued answers and callbacks decide what file dialogs and message
 * boxes do.
 */
#include "FakeWindow.h"

#include "Resources.h"

namespace fakes {

FakeWindow::FakeWindow(const platform::DialogTemplate& dialog, Trace* trace) : trace_(trace) {
  for (const auto& c : dialog.controls) {
    // Controls without a positive id get no entry, so Control() reports a default state for them.
    if (c.id <= 0) continue;
    ControlState s;
    s.text = std::string(c.text);
    s.visible = (c.style & platform::kVisible) != 0;
    s.enabled = (c.style & platform::kDisabled) == 0;
    controls_[c.id] = s;
  }
}

// Call with mutex_ held. An unknown id gets a fresh default entry (enabled, visible, no selection)
// instead of failing, even when it is only being read.
ControlState& FakeWindow::At(int id) {
  return controls_[id];
}

void FakeWindow::HoldOtherThreads(bool hold) {
  {
    std::lock_guard lock(holdMutex_);
    // Set under holdMutex_ so that a thread about to wait cannot miss the release.
    hold_ = hold;
  }
  holdReleased_.notify_all();
}

// Must run before mutex_ is taken: a thread waiting here with mutex_ locked would block the owner
// thread and the inspection methods too. The owner is the thread that constructed the window, and
// it passes straight through.
void FakeWindow::WaitIfHeld() {
  if (std::this_thread::get_id() == owner_) return;
  std::unique_lock lock(holdMutex_);
  holdReleased_.wait(lock, [this] { return !hold_; });
}

void FakeWindow::Record(const std::string& what) {
  if (trace_ != nullptr) trace_->Add(platform::Clock().NowMs(), what);
}

void FakeWindow::SetItemText(int id, const std::string& text) {
  WaitIfHeld();
  {
    std::lock_guard lock(mutex_);
    At(id).text = text;
  }
  Record("text " + std::to_string(id) + " " + text);
}

std::string FakeWindow::GetItemText(int id) {
  WaitIfHeld();
  std::lock_guard lock(mutex_);
  return At(id).text;
}

void FakeWindow::EnableItem(int id, bool enable) {
  WaitIfHeld();
  {
    std::lock_guard lock(mutex_);
    At(id).enabled = enable;
  }
  Record((enable ? "enable " : "disable ") + std::to_string(id));
}

bool FakeWindow::IsItemEnabled(int id) {
  WaitIfHeld();
  std::lock_guard lock(mutex_);
  return At(id).enabled;
}

void FakeWindow::ShowItem(int id, int showCommand) {
  WaitIfHeld();
  {
    std::lock_guard lock(mutex_);
    // Any command other than SW_HIDE counts as showing the control.
    At(id).visible = showCommand != afx::SW_HIDE;
  }
  Record((showCommand != afx::SW_HIDE ? "show " : "hide ") + std::to_string(id));
}

bool FakeWindow::IsItemVisible(int id) {
  WaitIfHeld();
  std::lock_guard lock(mutex_);
  return At(id).visible;
}

void FakeWindow::ComboResetContent(int id) {
  WaitIfHeld();
  std::lock_guard lock(mutex_);
  At(id).items.clear();
  At(id).curSel = CB_ERR;
}

int FakeWindow::ComboAddString(int id, const std::string& text) {
  WaitIfHeld();
  std::lock_guard lock(mutex_);
  At(id).items.push_back(text);
  // The index of the new item: 0 for the first one added. Items stay in the order added.
  return static_cast<int>(At(id).items.size()) - 1;
}

int FakeWindow::ComboGetCount(int id) {
  WaitIfHeld();
  std::lock_guard lock(mutex_);
  return static_cast<int>(At(id).items.size());
}

int FakeWindow::ComboGetCurSel(int id) {
  WaitIfHeld();
  std::lock_guard lock(mutex_);
  return At(id).curSel;
}

// With three items, index 2 selects the last and copies its text to the edit field, while 3 or -1
// clears both.
void FakeWindow::ComboSetCurSel(int id, int index) {
  WaitIfHeld();
  std::lock_guard lock(mutex_);
  auto& c = At(id);
  if (index >= 0 && index < static_cast<int>(c.items.size())) {
    c.curSel = index;
    c.text = c.items[static_cast<std::size_t>(index)];
  } else {
    // Removing the selection also clears the edit field.
    c.curSel = CB_ERR;
    c.text.clear();
  }
}

std::string FakeWindow::ComboGetLBText(int id, int index) {
  WaitIfHeld();
  std::lock_guard lock(mutex_);
  auto& c = At(id);
  if (index < 0 || index >= static_cast<int>(c.items.size())) return {};
  return c.items[static_cast<std::size_t>(index)];
}

void FakeWindow::ProgressSetRange(int id, int low, int high) {
  WaitIfHeld();
  {
    std::lock_guard lock(mutex_);
    At(id).rangeLow = low;
    At(id).rangeHigh = high;
  }
  Record("range " + std::to_string(low) + " " + std::to_string(high));
}

// The position is stored as given, not limited to the range, and the trace entry leaves out the
// control's id.
void FakeWindow::ProgressSetPos(int id, int pos) {
  WaitIfHeld();
  {
    std::lock_guard lock(mutex_);
    At(id).pos = pos;
  }
  Record("pos " + std::to_string(pos));
}

void FakeWindow::UpdateWindow() {
  WaitIfHeld();
  std::lock_guard lock(mutex_);
  ++updates_;
}

int FakeWindow::MessageBox(const std::string& text, const std::string& caption, UINT type) {
  WaitIfHeld();
  MessageBoxRecord record{text, caption, type};
  std::function<void(const MessageBoxRecord&)> callback;
  {
    std::lock_guard lock(mutex_);
    boxes_.push_back(record);
    // Copied so that it can be called without mutex_; a callback that inspects or changes this
    // window would otherwise deadlock. The box is already in boxes_ when it runs, and the caller
    // gets IDOK whatever buttons type asks for.
    callback = onBox_;
  }
  Record("box " + caption + ": " + text);
  if (callback) callback(record);
  return afx::IDOK;
}

std::optional<platform::FileDialogResult> FakeWindow::ShowFileOpenDialog(const platform::FileDialogRequest& request) {
  WaitIfHeld();
  std::optional<std::string> answer;
  {
    std::lock_guard lock(mutex_);
    fileDialogs_.push_back(request);
    // Answers are used first in, first out. A queued empty optional is taken off the queue like a
    // path but leaves answer empty, so it cancels just as an empty queue does.
    if (!fileAnswers_.empty()) {
      answer = fileAnswers_.front();
      fileAnswers_.pop_front();
    }
  }
  Record("file dialog " + request.title);
  if (!answer) return std::nullopt;
  return platform::FileDialogResult{*answer};
}

int FakeWindow::GetFocusId() {
  WaitIfHeld();
  std::lock_guard lock(mutex_);
  return focusId_;
}

void FakeWindow::SetIcon(HICON icon, bool big) {
  WaitIfHeld();
  std::lock_guard lock(mutex_);
  icons_[big] = icon;
}

bool FakeWindow::HasSystemMenu() {
  std::lock_guard lock(mutex_);
  return hasSystemMenu_;
}

void FakeWindow::AppendSystemMenuSeparator() {
  std::lock_guard lock(mutex_);
  systemMenu_.push_back("-");
}

void FakeWindow::AppendSystemMenuItem(UINT commandId, const std::string& text) {
  std::lock_guard lock(mutex_);
  // Command 16 with the text "About" is kept as "16 About".
  systemMenu_.push_back(std::to_string(commandId) + " " + text);
}

bool FakeWindow::IsIconic() {
  std::lock_guard lock(mutex_);
  return iconic_;
}

platform::Rect FakeWindow::GetClientRect() {
  std::lock_guard lock(mutex_);
  return client_;
}

void FakeWindow::EraseIconBackground() {
  Record("erase icon background");
}

void FakeWindow::DrawIcon(int x, int y, HICON /*icon*/) {
  std::lock_guard lock(mutex_);
  drawn_.emplace_back(x, y);
}

// Only notes the result: the user script goes on running, and RunModal() reads the value once the
// script has returned. A second call replaces the first result.
void FakeWindow::EndDialog(int result) {
  WaitIfHeld();
  {
    std::lock_guard lock(mutex_);
    endResult_ = result;
  }
  Record("end dialog " + std::to_string(result));
}

// Unlike At(), adds no entry for an unknown id. It does not wait for a hold either, so a test can
// look at the window while other threads are held.
ControlState FakeWindow::Control(int id) const {
  std::lock_guard lock(mutex_);
  auto it = controls_.find(id);
  return it == controls_.end() ? ControlState{} : it->second;
}

std::vector<MessageBoxRecord> FakeWindow::MessageBoxes() const {
  std::lock_guard lock(mutex_);
  return boxes_;
}

std::vector<platform::FileDialogRequest> FakeWindow::FileDialogs() const {
  std::lock_guard lock(mutex_);
  return fileDialogs_;
}

std::optional<int> FakeWindow::EndResult() const {
  std::lock_guard lock(mutex_);
  return endResult_;
}

void FakeWindow::DefaultSysCommand(UINT commandId, afx::LPARAM /*lParam*/) {
  {
    std::lock_guard lock(mutex_);
    defaultSysCommands_.push_back(commandId);
  }
  Record("default system command " + std::to_string(commandId));
}

std::vector<UINT> FakeWindow::DefaultSysCommands() const {
  std::lock_guard lock(mutex_);
  return defaultSysCommands_;
}

std::vector<std::string> FakeWindow::SystemMenu() const {
  std::lock_guard lock(mutex_);
  return systemMenu_;
}

std::map<bool, HICON> FakeWindow::Icons() const {
  std::lock_guard lock(mutex_);
  return icons_;
}

std::vector<std::pair<int, int>> FakeWindow::DrawnIcons() const {
  std::lock_guard lock(mutex_);
  return drawn_;
}

int FakeWindow::UpdateCount() const {
  std::lock_guard lock(mutex_);
  return updates_;
}

void FakeWindow::SetFocusId(int id) {
  std::lock_guard lock(mutex_);
  focusId_ = id;
}

void FakeWindow::SetIconic(bool iconic, platform::Rect client) {
  std::lock_guard lock(mutex_);
  iconic_ = iconic;
  // A rectangle without a positive width, such as the default argument, keeps the previous client
  // area.
  if (client.Width() > 0) client_ = client;
}

void FakeWindow::SetHasSystemMenu(bool has) {
  std::lock_guard lock(mutex_);
  hasSystemMenu_ = has;
}

// Changes the control only. The dialog is not told, so a script that wants its selection handler
// to run must call that itself.
void FakeWindow::PickComboItem(int id, int index) {
  ComboSetCurSel(id, index);
}

void FakeWindow::QueueFileDialogAnswer(std::optional<std::string> path) {
  std::lock_guard lock(mutex_);
  fileAnswers_.push_back(std::move(path));
}

void FakeWindow::OnMessageBox(std::function<void(const MessageBoxRecord&)> callback) {
  std::lock_guard lock(mutex_);
  onBox_ = std::move(callback);
}

FakeDialogHost::FakeDialogHost() {
  platform::SetDialogHost(this);
}
FakeDialogHost::~FakeDialogHost() {
  platform::SetDialogHost(nullptr);
}

// Returns -1 for an unknown template, which is then not listed in Shown(), and also when the
// dialog never called EndDialog().
int FakeDialogHost::RunModal(afx::CDialogEx& dialog) {
  const platform::DialogTemplate* tmpl = res::FindDialog(dialog.TemplateId());
  if (tmpl == nullptr) return -1;
  UserScript user;
  {
    std::lock_guard lock(mutex_);
    shown_.push_back(dialog.TemplateId());
    // The script is copied so that it runs without mutex_; it may then open a nested dialog, which
    // enters RunModal() again, or call SetUser().
    if (auto it = users_.find(dialog.TemplateId()); it != users_.end()) user = it->second;
  }
  // Built on the calling thread, which becomes the one that a hold lets through. No trace is
  // passed, so these windows record state but write no trace entries.
  auto window = std::make_shared<FakeWindow>(*tmpl);
  dialog.AttachOps(window);
  // As in Windows, true asks for the default focus, here the first enabled tab stop in template
  // order; false leaves the focus as the dialog set it.
  if (dialog.OnInitDialog()) {
    for (const auto& c : tmpl->controls) {
      if ((c.style & platform::kTabStop) != 0 && window->IsItemEnabled(c.id)) {
        window->SetFocusId(c.id);
        break;
      }
    }
  }
  if (user) {
    user(dialog, *window);
  } else {
    // Without a script the user is taken to press OK at once.
    dialog.OnOK();
  }
  dialog.DetachOps();
  return window->EndResult().value_or(-1);
}

void FakeDialogHost::SetUser(int templateId, UserScript script) {
  std::lock_guard lock(mutex_);
  users_[templateId] = std::move(script);
}

std::vector<int> FakeDialogHost::Shown() const {
  std::lock_guard lock(mutex_);
  return shown_;
}

}  // namespace fakes
