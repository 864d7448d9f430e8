// How a dialog window behaves: its focus at start, the keys the dialog manager
// handles, the close box, the system menu and the painting of a minimised window.

#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPushButton>

#include "platform/qt/QtDialogHost.h"

namespace platform::qt {

QtDialogWindow::QtDialogWindow(const DialogTemplate& dialogTemplate, const QtResources& resources,
                               afx::CDialogEx& dialog, QWidget* parent)
    : QDialog(parent), resources_(resources), dialog_(dialog) {
  Build(dialogTemplate);
}

QWidget* QtDialogWindow::Control(int id) const {
  auto it = controls_.find(id);
  return it == controls_.end() ? nullptr : it->second;
}

// OnInitDialog returning false means the dialog has placed the focus itself, so nothing is changed
// then. isHidden is asked rather than isVisible, because the window is not shown yet and no
// control counts as visible.
void QtDialogWindow::Initialize() {
  if (dialog_.OnInitDialog()) {
    // The first enabled tab stop receives the focus.
    for (QWidget* w = nextInFocusChain(); w != nullptr && w != this; w = w->nextInFocusChain()) {
      // A name that is no number converts to 0, which is never a key of controls_, so Qt's inner
      // widgets are passed over.
      if (w->focusPolicy() != Qt::NoFocus && w->isEnabled() && !w->isHidden() &&
          controls_.count(w->objectName().toInt()) != 0) {
        w->setFocus(Qt::OtherFocusReason);
        break;
      }
    }
  }
}

// The result and the flag are set before done, so a close event that arrives while the window goes
// is accepted by closeEvent and not turned into OnClose.
void QtDialogWindow::End(int result) {
  endResult_ = result;
  ended_ = true;
  done(result);
}

void QtDialogWindow::AddMenuSeparator() {
  menu_.emplace_back(0, QString());
}

void QtDialogWindow::AddMenuItem(afx::UINT commandId, const std::string& text) {
  menu_.emplace_back(commandId, QString::fromStdString(text));
}

QMenu* QtDialogWindow::BuildSystemMenu() {
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  for (const auto& [command, text] : menu_) {
    if (command == 0) {
      // A separator before the first entry is dropped, so a list of separator, About opens with
      // About.
      if (!menu->isEmpty()) menu->addSeparator();
      continue;
    }
    QAction* action = menu->addAction(text);
    connect(action, &QAction::triggered, this, [this, command = command] { dialog_.OnSysCommand(command, 0); });
  }
  return menu;
}

// Returns true for a key that is used up here. eventFilter then keeps it from the focused control,
// and keyPressEvent from QDialog, whose own Escape handling would close the dialog without asking
// OnCommand.
bool QtDialogWindow::HandleKey(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Escape: dialog_.OnCommand(afx::IDCANCEL, afx::BN_CLICKED); return true;
    case Qt::Key_Return:
    case Qt::Key_Enter: {
      // A focused push button takes Enter for itself; elsewhere it is the default
      // button's command, as long as that button is enabled.
      if (auto* button = qobject_cast<QPushButton*>(QApplication::focusWidget());
          button != nullptr && !button->isDefault()) {
        button->click();
      } else if (QWidget* defaultButton = Control(afx::IDOK); defaultButton == nullptr || defaultButton->isEnabled()) {
        dialog_.OnCommand(afx::IDOK, afx::BN_CLICKED);
      }
      return true;
    }
    case Qt::Key_Space:
      if ((event->modifiers() & Qt::AltModifier) != 0) {
        if (QMenu* menu = BuildSystemMenu(); !menu->isEmpty()) menu->popup(mapToGlobal(QPoint(0, 0)));
        return true;
      }
      return false;
    default: return false;
  }
}

bool QtDialogWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (HandleKey(key)) return true;
  }
  return QDialog::eventFilter(watched, event);
}

void QtDialogWindow::keyPressEvent(QKeyEvent* event) {
  if (!HandleKey(event)) QDialog::keyPressEvent(event);
}

// The close box only asks: the window stays until the dialog calls for End, which sets ended_.
void QtDialogWindow::closeEvent(QCloseEvent* event) {
  if (ended_) {
    event->accept();
    return;
  }
  event->ignore();
  dialog_.OnClose();
}

void QtDialogWindow::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = BuildSystemMenu();
  if (menu->isEmpty()) {
    delete menu;
    return;
  }
  menu->popup(event->globalPos());
}

// painter_ is set only while OnPaint runs; EraseIconBackground and DrawIcon draw through it and do
// nothing at other times. The painter ends before the base handler, since a widget takes one
// active painter at a time.
void QtDialogWindow::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  painter_ = &painter;
  dialog_.OnPaint();
  painter_ = nullptr;
  painter.end();
  QDialog::paintEvent(event);
}

}  // namespace platform::qt
