#pragma once
// Dialogs on Qt Widgets: a window built from a dialog template, its operations
// carried out on the window's thread whoever calls them, and the host that runs
// dialogs modally. The host is given the program's templates and icons.

#include <QDialog>
#include <QIcon>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/window/DialogTemplate.h"
#include "platform/window/Window.h"

class QPainter;
class QMenu;

namespace platform::qt {

// The program's resources as the host needs them.
struct QtResources {
  // The template of a dialog; nullptr for an unknown ID.
  const DialogTemplate* (*findDialog)(int id) = nullptr;
  // An icon as XPM rows; nullptr for an unknown ID.
  const char* const* (*iconXpm)(int id) = nullptr;

  QPixmap Pixmap(int iconId) const;
  QIcon Icon(int iconId) const;
};

// Pixels of one dialog unit for the dialog font: horizontal base unit / 4 and
// vertical base unit / 8, as dialog templates are laid out.
struct DialogUnits {
  int baseX;
  int baseY;
  int X(int dlu) const { return (dlu * baseX) / 4; }
  int Y(int dlu) const { return (dlu * baseY) / 8; }
};
DialogUnits UnitsForFont(const QFont& font);

// The real window of a dialog. Object names of the controls are their IDs ("1001").
class QtDialogWindow final : public QDialog {
  Q_OBJECT

 public:
  QtDialogWindow(const DialogTemplate& dialogTemplate, const QtResources& resources, afx::CDialogEx& dialog,
                 QWidget* parent);

  QWidget* Control(int id) const;
  const DialogUnits& Units() const { return units_; }
  const QtResources& Resources() const { return resources_; }

  // Runs the dialog's OnInitDialog and gives the focus as the framework does.
  void Initialize();
  void End(int result);
  int EndResult() const { return endResult_; }
  bool Ended() const { return ended_; }

  // System menu entries (on Linux the window's context menu).
  void AddMenuSeparator();
  void AddMenuItem(afx::UINT commandId, const std::string& text);
  QMenu* BuildSystemMenu();

  QPainter* ActivePainter() const { return painter_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  // Creates the controls of the template (QtTemplateBuilder.cpp).
  void Build(const DialogTemplate& dialogTemplate);
  bool HandleKey(QKeyEvent* event);

  const QtResources& resources_;
  afx::CDialogEx& dialog_;
  DialogUnits units_{};
  std::map<int, QWidget*> controls_;
  std::vector<std::pair<afx::UINT, QString>> menu_;  // command 0 = separator
  QPainter* painter_ = nullptr;
  int endResult_ = -1;
  bool ended_ = false;
};

class QtWindowOps;

// A dialog shown without a modal loop of its own (tests drive it through the event
// loop); ends with EndDialog like a modal one. nullptr Window() when the template is
// unknown.
class QtDialogSession {
 public:
  QtDialogSession(afx::CDialogEx& dialog, const QtResources& resources, QWidget* parent = nullptr);
  ~QtDialogSession();
  QtDialogSession(const QtDialogSession&) = delete;
  QtDialogSession& operator=(const QtDialogSession&) = delete;

  QtDialogWindow* Window() const { return window_.get(); }
  bool Ended() const { return window_->Ended(); }
  int Result() const { return window_->EndResult(); }

 private:
  afx::CDialogEx& dialog_;
  std::unique_ptr<QtDialogWindow> window_;
  std::shared_ptr<QtWindowOps> ops_;
};

class QtDialogHost final : public IDialogHost {
 public:
  explicit QtDialogHost(QtResources resources) : resources_(resources) {}
  int RunModal(afx::CDialogEx& dialog) override;

 private:
  QtResources resources_;
};

// The window of the dialog most recently shown by a host and still open, as the
// owner of a dialog shown on top of it.
QWidget* TopDialogWindow();

}  // namespace platform::qt
