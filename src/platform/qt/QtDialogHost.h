#pragma once
// Dialogs on Qt Widgets: a window built from a dialog template, its operations
// carried out on the window's thread whoever calls them, and the host that runs
// dialogs modally.

#include <QDialog>
#include <QIcon>
#include <QPointer>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/DialogTemplate.h"
#include "platform/Window.h"

class QPainter;
class QMenu;

namespace platform::qt {

QIcon IconFromResource(int iconId);
QPixmap PixmapFromResource(int iconId);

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
  QtDialogWindow(const DialogTemplate& dialogTemplate, CDialogEx& dialog, QWidget* parent);

  QWidget* Control(int id) const;
  const DialogUnits& Units() const { return units_; }

  // Runs the dialog's OnInitDialog and gives the focus as the framework does.
  void Initialize();
  void End(int result);
  int EndResult() const { return endResult_; }
  bool Ended() const { return ended_; }

  // System menu entries (on Linux the window's context menu).
  void AddMenuSeparator();
  void AddMenuItem(UINT commandId, const std::string& text);
  QMenu* BuildSystemMenu();

  QPainter* ActivePainter() const { return painter_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void Build(const DialogTemplate& dialogTemplate);
  bool HandleKey(QKeyEvent* event);

  CDialogEx& dialog_;
  DialogUnits units_{};
  std::map<int, QWidget*> controls_;
  std::vector<std::pair<UINT, QString>> menu_;  // command 0 = separator
  QPainter* painter_ = nullptr;
  int endResult_ = -1;
  bool ended_ = false;
};

// A dialog shown without a modal loop of its own (tests drive it through the event
// loop); ends with EndDialog like a modal one.
class QtDialogSession {
 public:
  QtDialogSession(CDialogEx& dialog, QWidget* parent = nullptr);
  ~QtDialogSession();
  QtDialogSession(const QtDialogSession&) = delete;
  QtDialogSession& operator=(const QtDialogSession&) = delete;

  QtDialogWindow* Window() const { return window_.get(); }
  bool Ended() const { return window_->Ended(); }
  int Result() const { return window_->EndResult(); }

 private:
  friend class QtDialogHost;
  struct Bridge;
  CDialogEx& dialog_;
  std::unique_ptr<QtDialogWindow> window_;
  std::shared_ptr<IWindowOps> ops_;
  void Detach();
};

class QtDialogHost final : public IDialogHost {
 public:
  int RunModal(CDialogEx& dialog) override;
};

// The window of the dialog most recently shown by the host and still open, as the
// owner of a dialog shown on top of it.
QWidget* TopDialogWindow();

}  // namespace platform::qt
