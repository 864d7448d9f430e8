/*
 * Turns a dialog object into a window for as long as a session lives: the constructor builds the
 * window, attaches its operations and runs the start-up, and the destructor undoes this. RunModal
 * wraps a session around exec. A list of open windows, shared by the sessions, gives a modal
 * dialog the newest open one as parent.
 */
#include "platform/qt/QtDialogHost.h"

#include <QPixmap>
#include <QPointer>
#include <algorithm>

#include "platform/qt/QtWindowOps.h"

namespace platform::qt {
namespace {

std::vector<QPointer<QWidget>>& OpenWindows() {
  static std::vector<QPointer<QWidget>> windows;
  return windows;
}

}  // namespace

QPixmap QtResources::Pixmap(int iconId) const {
  const char* const* xpm = iconXpm != nullptr ? iconXpm(iconId) : nullptr;
  return xpm != nullptr ? QPixmap(xpm) : QPixmap();
}

QIcon QtResources::Icon(int iconId) const {
  return QIcon(Pixmap(iconId));
}

QtDialogSession::QtDialogSession(afx::CDialogEx& dialog, const QtResources& resources, QWidget* parent)
    : dialog_(dialog) {
  const DialogTemplate* t = resources.findDialog != nullptr ? resources.findDialog(dialog.TemplateId()) : nullptr;
  if (t == nullptr) return;
  window_ = std::make_unique<QtDialogWindow>(*t, resources, dialog, parent);
  ops_ = std::make_shared<QtWindowOps>(window_.get());
  dialog_.AttachOps(ops_);
  // Listed and attached before Initialize, so OnInitDialog can already reach its controls and open
  // a further dialog on top of this window.
  OpenWindows().push_back(window_.get());
  window_->Initialize();
}

QtDialogSession::~QtDialogSession() {
  if (!window_) return;
  // Calls still on their way from other threads find the window gone from here on.
  ops_->Detach();
  dialog_.DetachOps();
  auto& open = OpenWindows();
  open.erase(std::remove(open.begin(), open.end(), window_.get()), open.end());
}

int QtDialogHost::RunModal(afx::CDialogEx& dialog) {
  QtDialogSession session(dialog, resources_, TopDialogWindow());
  if (session.Window() == nullptr) return -1;
  // OnInitDialog may have ended the dialog already; exec would show it again.
  if (session.Ended()) return session.Result();
  session.Window()->exec();
  return session.Result();
}

QWidget* TopDialogWindow() {
  auto& open = OpenWindows();
  open.erase(std::remove_if(open.begin(), open.end(), [](const QPointer<QWidget>& w) { return w.isNull(); }),
             open.end());
  return open.empty() ? nullptr : open.back().data();
}

}  // namespace platform::qt
