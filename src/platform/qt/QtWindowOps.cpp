/*
 * Carries out a dialog's operations on its Qt widgets. The methods pack their work into lambdas
 * for the bridge, using Do when nothing is returned and Call when the caller needs an answer. The
 * bridge's wake-up queues RunPending on the window, so waiting work needs that thread's event loop
 * to run. Controls are looked up by ID inside the lambda; an unknown ID or a control of the wrong
 * kind changes nothing and gives an empty or error result.
 */
#include "platform/qt/QtWindowOps.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>

#include "platform/qt/QtDialogHost.h"

namespace platform::qt {
namespace {

using afx::CB_ERR;
using afx::IDOK;

QString ToQ(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
std::string FromQ(const QString& text) {
  return text.toStdString();
}

// The dropped-down list is as wide as its widest item, as a Windows combo box can be made.
void WidenList(QComboBox* combo) {
  // Measured over all items on each addition, with four average characters to spare: a widest item
  // of 180 pixels and an average of 7 give 180 + 28 = 208.
  const QFontMetrics metrics(combo->view()->font());
  int widest = 0;
  for (int i = 0; i < combo->count(); ++i) widest = std::max(widest, metrics.horizontalAdvance(combo->itemText(i)));
  combo->view()->setMinimumWidth(widest + 4 * metrics.averageCharWidth());
}

}  // namespace

// A wake-up is a queued call on the window, which Qt drops if the window goes first.
QtWindowOps::QtWindowOps(QtDialogWindow* window)
    : window_(window), bridge_([this] {
        // The queued connection only posts, even from the window's own thread, and the result says
        // whether that worked. Both lambdas hold this, so the object must stay where it was built.
        return QMetaObject::invokeMethod(
            window_, [this] { bridge_.RunPending(); }, Qt::QueuedConnection);
      }) {}

void QtWindowOps::SetItemText(int id, const std::string& text) {
  // The capture copies id and text, so the work does not refer to the caller's string. A combo box
  // gets the text in its edit field, not in its list.
  bridge_.Do([=, this] {
    QWidget* w = window_->Control(id);
    if (auto* b = qobject_cast<QPushButton*>(w))
      b->setText(ToQ(text));
    else if (auto* l = qobject_cast<QLabel*>(w))
      l->setText(ToQ(text));
    else if (auto* g = qobject_cast<QGroupBox*>(w))
      g->setTitle(ToQ(text));
    else if (auto* c = qobject_cast<QComboBox*>(w))
      c->setEditText(ToQ(text));
  });
}

std::string QtWindowOps::GetItemText(int id) {
  return bridge_.Call([=, this] {
    QWidget* w = window_->Control(id);
    if (auto* b = qobject_cast<QPushButton*>(w)) return FromQ(b->text());
    if (auto* l = qobject_cast<QLabel*>(w)) return FromQ(l->text());
    if (auto* g = qobject_cast<QGroupBox*>(w)) return FromQ(g->title());
    if (auto* c = qobject_cast<QComboBox*>(w)) return FromQ(c->currentText());
    return std::string();
  });
}

void QtWindowOps::EnableItem(int id, bool enable) {
  bridge_.Do([=, this] {
    if (QWidget* w = window_->Control(id)) w->setEnabled(enable);
  });
}

void QtWindowOps::ShowItem(int id, int showCommand) {
  bridge_.Do([=, this] {
    if (QWidget* w = window_->Control(id)) w->setVisible(showCommand != afx::SW_HIDE);
  });
}

void QtWindowOps::ComboResetContent(int id) {
  bridge_.Do([=, this] {
    if (auto* c = qobject_cast<QComboBox*>(window_->Control(id))) c->clear();
  });
}

int QtWindowOps::ComboAddString(int id, const std::string& text) {
  return bridge_.Call([=, this] {
    auto* c = qobject_cast<QComboBox*>(window_->Control(id));
    if (c == nullptr) return CB_ERR;
    // Qt selects the first item added to an empty list and shows it in the edit field, so the text
    // is kept here and put back.
    const QString edit = c->currentText();
    c->addItem(ToQ(text));
    c->setEditText(edit);  // adding to the list leaves the edit field alone
    WidenList(c);
    return c->count() - 1;
  });
}

int QtWindowOps::ComboGetCurSel(int id) {
  return bridge_.Call([=, this] {
    auto* c = qobject_cast<QComboBox*>(window_->Control(id));
    return c != nullptr ? c->currentIndex() : CB_ERR;
  });
}

void QtWindowOps::ComboSetCurSel(int id, int index) {
  bridge_.Do([=, this] {
    auto* c = qobject_cast<QComboBox*>(window_->Control(id));
    if (c == nullptr) return;
    // Any index outside the list, such as -1, or 3 in a list of three, removes the selection and
    // empties the edit field.
    if (index < 0 || index >= c->count()) {
      c->setCurrentIndex(-1);
      c->setEditText(QString());
    } else {
      c->setCurrentIndex(index);
    }
  });
}

std::string QtWindowOps::ComboGetLBText(int id, int index) {
  return bridge_.Call([=, this] {
    auto* c = qobject_cast<QComboBox*>(window_->Control(id));
    if (c == nullptr || index < 0 || index >= c->count()) return std::string();
    return FromQ(c->itemText(index));
  });
}

void QtWindowOps::ProgressSetRange(int id, int low, int high) {
  bridge_.Do([=, this] {
    // A high end below the low one is raised to it, so 10 to 5 becomes 10 to 10; the clamp in
    // ProgressSetPos needs a minimum no greater than the maximum.
    if (auto* p = qobject_cast<QProgressBar*>(window_->Control(id))) p->setRange(low, std::max(low, high));
  });
}

void QtWindowOps::ProgressSetPos(int id, int pos) {
  bridge_.Do([=, this] {
    // A position past the end of the range shows the bar full.
    if (auto* p = qobject_cast<QProgressBar*>(window_->Control(id))) {
      // setValue ignores a value outside the range, so 120 in 0 to 100 is turned into 100 rather
      // than lost.
      p->setValue(std::clamp(pos, p->minimum(), p->maximum()));
    }
  });
}

void QtWindowOps::UpdateWindow() {
  // repaint paints before it returns, where update would leave it to the event loop.
  bridge_.Do([this] { window_->repaint(); });
}

int QtWindowOps::MessageBox(const std::string& text, const std::string& caption, UINT type) {
  return bridge_.Call(
      [=, this] {
        QMessageBox box(window_);
        box.setWindowTitle(ToQ(caption));
        box.setTextFormat(Qt::PlainText);
        box.setText(ToQ(text));
        box.setStandardButtons(QMessageBox::Ok);
        if ((type & afx::MB_ICONERROR) == afx::MB_ICONERROR)
          box.setIcon(QMessageBox::Critical);
        else if ((type & afx::MB_ICONINFORMATION) == afx::MB_ICONINFORMATION)
          box.setIcon(QMessageBox::Information);
        // exec runs an event loop of its own, so painting and queued calls go on while the box is
        // open. The answer is IDOK however the box is closed.
        box.exec();
        return IDOK;
      },
      IDOK);
}

std::optional<FileDialogResult> QtWindowOps::ShowFileOpenDialog(const FileDialogRequest& request) {
  return bridge_.Call([=, this]() -> std::optional<FileDialogResult> {
    QFileDialog dialog(window_, ToQ(request.title));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(request.fileMustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    QStringList patterns;
    for (const auto& p : request.filterPatterns) patterns << ToQ(p);
    // A description of Images with *.png and *.bmp gives Images (*.png *.bmp), the form Qt reads
    // its patterns from.
    dialog.setNameFilter(ToQ(request.filterDescription) + " (" + patterns.join(' ') + ")");
    // Like the system's dialog, the pattern ignores case.
    dialog.setFilter(dialog.filter() & ~QDir::CaseSensitive);
    if (!request.initialFileName.empty()) dialog.selectFile(ToQ(request.initialFileName));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return FileDialogResult{FromQ(QDir::toNativeSeparators(dialog.selectedFiles().front()))};
  });
}

int QtWindowOps::GetFocusId() {
  return bridge_.Call([this] {
    // The focus can lie in a widget inside a control, so the search climbs to the nearest control.
    // The comparison with Control rules out widgets whose name merely looks like an ID; 0 means
    // that no control with an ID has the focus.
    for (QWidget* w = QApplication::focusWidget(); w != nullptr && w != window_; w = w->parentWidget()) {
      bool ok = false;
      const int id = w->objectName().toInt(&ok);
      if (ok && window_->Control(id) == w) return id;
    }
    return 0;
  });
}

void QtWindowOps::SetIcon(HICON icon, bool /*big*/) {
  bridge_.Do([=, this] { window_->setWindowIcon(window_->Resources().Icon(icon)); });
}

void QtWindowOps::AppendSystemMenuSeparator() {
  bridge_.Do([this] { window_->AddMenuSeparator(); });
}

void QtWindowOps::AppendSystemMenuItem(UINT commandId, const std::string& text) {
  bridge_.Do([=, this] { window_->AddMenuItem(commandId, text); });
}

bool QtWindowOps::IsIconic() {
  return bridge_.Call([this] { return window_->isMinimized(); });
}

Rect QtWindowOps::GetClientRect() {
  return bridge_.Call([this] { return Rect{0, 0, window_->width(), window_->height()}; });
}

void QtWindowOps::EraseIconBackground() {
  bridge_.Do([this] {
    if (QPainter* p = window_->ActivePainter()) p->fillRect(window_->rect(), window_->palette().window());
  });
}

void QtWindowOps::DrawIcon(int x, int y, HICON icon) {
  bridge_.Do([=, this] {
    if (QPainter* p = window_->ActivePainter()) p->drawPixmap(x, y, window_->Resources().Pixmap(icon));
  });
}

void QtWindowOps::EndDialog(int result) {
  // End hides the window and lets exec return; the session destroys the window later, so this may
  // run inside one of the window's own handlers.
  bridge_.Do([=, this] { window_->End(result); });
}

}  // namespace platform::qt
