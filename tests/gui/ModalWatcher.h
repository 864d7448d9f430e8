#pragma once
// Answers the modal windows (message boxes, the file dialog, the About box) that the
// program opens while a test drives it, and records what they showed.

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace guitest {

struct SeenModal {
  std::string title;
  std::string text;  // message box text, or the About box's labels joined by '|'
  QMessageBox::Icon icon = QMessageBox::NoIcon;
};

class ModalWatcher {
 public:
  // Each time a modal window shows up, `answer` decides what to do with it; the
  // default closes it as the OK button (or Cancel for a file dialog) would.
  using Answer = std::function<void(QWidget* modal)>;

  ModalWatcher() {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start();
  }

  // Answers for the coming file dialogs: a path to choose, or "" to cancel.
  void QueueFile(const std::string& path) { files_.push_back(path); }
  // Called with every modal window before it is closed.
  void OnModal(std::function<void(QWidget*)> observe) { observe_ = std::move(observe); }

  const std::vector<SeenModal>& Seen() const { return seen_; }
  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (const auto& s : seen_) out.push_back(s.text);
    return out;
  }

 private:
  void Poll() {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || !modal->isVisible() || modal == handled_.data()) return;
    handled_ = modal;
    if (observe_) observe_(modal);
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      seen_.push_back({box->windowTitle().toStdString(), box->text().toStdString(), box->icon()});
      box->accept();
    } else if (auto* files = qobject_cast<QFileDialog*>(modal)) {
      seen_.push_back({files->windowTitle().toStdString(), "file dialog", QMessageBox::NoIcon});
      const std::string path = files_.empty() ? std::string() : files_.front();
      if (!files_.empty()) files_.pop_front();
      if (path.empty()) {
        files->reject();
      } else {
        files->selectFile(QString::fromStdString(path));
        static_cast<QDialog*>(files)->accept();
      }
    } else if (auto* dialog = qobject_cast<QDialog*>(modal)) {
      std::string labels;
      for (auto* label : dialog->findChildren<QLabel*>()) {
        if (!label->text().isEmpty()) labels += (labels.empty() ? "" : "|") + label->text().toStdString();
      }
      seen_.push_back({dialog->windowTitle().toStdString(), labels, QMessageBox::NoIcon});
      QMetaObject::invokeMethod(
          dialog,
          [dialog] {
            QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(dialog, &esc);
          },
          Qt::QueuedConnection);
    }
  }

  QTimer timer_;
  QPointer<QWidget> handled_;
  std::deque<std::string> files_;
  std::function<void(QWidget*)> observe_;
  std::vector<SeenModal> seen_;
};

}  // namespace guitest
