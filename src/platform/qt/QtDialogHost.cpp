#include "platform/qt/QtDialogHost.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <condition_variable>
#include <mutex>
#include <type_traits>

#include "Resources.h"

namespace platform::qt {
namespace {

std::vector<QPointer<QWidget>>& OpenWindows() {
  static std::vector<QPointer<QWidget>> windows;
  return windows;
}

QString ToQ(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
std::string FromQ(const QString& text) {
  return text.toStdString();
}

bool OnGuiThread() {
  return QThread::currentThread() == QCoreApplication::instance()->thread();
}

// The window operations of one shown dialog. Calls from another thread are queued
// to the window's thread and wait for it; once the window has gone they return at
// once with an empty answer.
class QtWindowOps final : public IWindowOps {
 public:
  explicit QtWindowOps(QtDialogWindow* window) : window_(window), bridge_(std::make_shared<Bridge>()) {}

  void Detach() {
    {
      std::lock_guard lock(bridge_->mutex);
      bridge_->detached = true;
    }
    bridge_->changed.notify_all();
  }

  void SetItemText(int id, const std::string& text) override {
    Do([=, this] {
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

  std::string GetItemText(int id) override {
    return Call([=, this] {
      QWidget* w = window_->Control(id);
      if (auto* b = qobject_cast<QPushButton*>(w)) return FromQ(b->text());
      if (auto* l = qobject_cast<QLabel*>(w)) return FromQ(l->text());
      if (auto* g = qobject_cast<QGroupBox*>(w)) return FromQ(g->title());
      if (auto* c = qobject_cast<QComboBox*>(w)) return FromQ(c->currentText());
      return std::string();
    });
  }

  void EnableItem(int id, bool enable) override {
    Do([=, this] {
      if (QWidget* w = window_->Control(id)) w->setEnabled(enable);
    });
  }

  bool IsItemEnabled(int id) override {
    return Call([=, this] {
      QWidget* w = window_->Control(id);
      return w != nullptr && w->isEnabled();
    });
  }

  void ShowItem(int id, int showCommand) override {
    Do([=, this] {
      if (QWidget* w = window_->Control(id)) w->setVisible(showCommand != SW_HIDE);
    });
  }

  bool IsItemVisible(int id) override {
    return Call([=, this] {
      QWidget* w = window_->Control(id);
      return w != nullptr && !w->isHidden();
    });
  }

  void ComboResetContent(int id) override {
    Do([=, this] {
      if (auto* c = Combo(id)) c->clear();
    });
  }

  int ComboAddString(int id, const std::string& text) override {
    return Call([=, this] {
      auto* c = Combo(id);
      if (c == nullptr) return CB_ERR;
      const QString edit = c->currentText();
      c->addItem(ToQ(text));
      c->setEditText(edit);  // adding to the list leaves the edit field alone
      WidenList(c);
      return c->count() - 1;
    });
  }

  int ComboGetCount(int id) override {
    return Call([=, this] {
      auto* c = Combo(id);
      return c != nullptr ? c->count() : 0;
    });
  }

  int ComboGetCurSel(int id) override {
    return Call([=, this] {
      auto* c = Combo(id);
      return c != nullptr ? c->currentIndex() : CB_ERR;
    });
  }

  void ComboSetCurSel(int id, int index) override {
    Do([=, this] {
      auto* c = Combo(id);
      if (c == nullptr) return;
      if (index < 0 || index >= c->count()) {
        c->setCurrentIndex(-1);
        c->setEditText(QString());
      } else {
        c->setCurrentIndex(index);
      }
    });
  }

  std::string ComboGetLBText(int id, int index) override {
    return Call([=, this] {
      auto* c = Combo(id);
      if (c == nullptr || index < 0 || index >= c->count()) return std::string();
      return FromQ(c->itemText(index));
    });
  }

  void ProgressSetRange(int id, int low, int high) override {
    Do([=, this] {
      if (auto* p = qobject_cast<QProgressBar*>(window_->Control(id))) p->setRange(low, std::max(low, high));
    });
  }

  void ProgressSetPos(int id, int pos) override {
    Do([=, this] {
      // A position past the end of the range shows the bar full.
      if (auto* p = qobject_cast<QProgressBar*>(window_->Control(id))) {
        p->setValue(std::clamp(pos, p->minimum(), p->maximum()));
      }
    });
  }

  void UpdateWindow() override {
    Do([this] { window_->repaint(); });
  }

  int MessageBox(const std::string& text, const std::string& caption, UINT type) override {
    return Call(
        [=, this] {
          QMessageBox box(window_);
          box.setWindowTitle(ToQ(caption));
          box.setTextFormat(Qt::PlainText);
          box.setText(ToQ(text));
          box.setStandardButtons(QMessageBox::Ok);
          if ((type & MB_ICONERROR) == MB_ICONERROR)
            box.setIcon(QMessageBox::Critical);
          else if ((type & MB_ICONINFORMATION) == MB_ICONINFORMATION)
            box.setIcon(QMessageBox::Information);
          box.exec();
          return IDOK;
        },
        IDOK);
  }

  std::optional<FileDialogResult> ShowFileOpenDialog(const FileDialogRequest& request) override {
    return Call([=, this]() -> std::optional<FileDialogResult> {
      QFileDialog dialog(window_, ToQ(request.title));
      dialog.setOption(QFileDialog::DontUseNativeDialog);
      dialog.setAcceptMode(QFileDialog::AcceptOpen);
      dialog.setFileMode(request.fileMustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
      QStringList patterns;
      for (const auto& p : request.filterPatterns) patterns << ToQ(p);
      dialog.setNameFilter(ToQ(request.filterDescription) + " (" + patterns.join(' ') + ")");
      // Like the system's dialog, the pattern ignores case.
      dialog.setFilter(dialog.filter() & ~QDir::CaseSensitive);
      if (!request.initialFileName.empty()) dialog.selectFile(ToQ(request.initialFileName));
      if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
      return FileDialogResult{FromQ(QDir::toNativeSeparators(dialog.selectedFiles().front()))};
    });
  }

  int GetFocusId() override {
    return Call([this] {
      for (QWidget* w = QApplication::focusWidget(); w != nullptr && w != window_; w = w->parentWidget()) {
        bool ok = false;
        const int id = w->objectName().toInt(&ok);
        if (ok && window_->Control(id) == w) return id;
      }
      return 0;
    });
  }

  void SetIcon(HICON icon, bool /*big*/) override {
    Do([=, this] { window_->setWindowIcon(IconFromResource(icon)); });
  }

  bool HasSystemMenu() override { return true; }

  void AppendSystemMenuSeparator() override {
    Do([this] { window_->AddMenuSeparator(); });
  }

  void AppendSystemMenuItem(UINT commandId, const std::string& text) override {
    Do([=, this] { window_->AddMenuItem(commandId, text); });
  }

  bool IsIconic() override {
    return Call([this] { return window_->isMinimized(); });
  }

  Rect GetClientRect() override {
    return Call([this] { return Rect{0, 0, window_->width(), window_->height()}; });
  }

  int GetSystemIconWidth() override { return 32; }
  int GetSystemIconHeight() override { return 32; }

  void EraseIconBackground() override {
    Do([this] {
      if (QPainter* p = window_->ActivePainter()) p->fillRect(window_->rect(), window_->palette().window());
    });
  }

  void DrawIcon(int x, int y, HICON icon) override {
    Do([=, this] {
      if (QPainter* p = window_->ActivePainter()) p->drawPixmap(x, y, PixmapFromResource(icon));
    });
  }

  void EndDialog(int result) override {
    Do([=, this] { window_->End(result); });
  }

 private:
  struct Bridge {
    std::mutex mutex;
    std::condition_variable changed;
    bool detached = false;
  };

  QComboBox* Combo(int id) const { return qobject_cast<QComboBox*>(window_->Control(id)); }

  static void WidenList(QComboBox* combo) {
    const QFontMetrics metrics(combo->view()->font());
    int widest = 0;
    for (int i = 0; i < combo->count(); ++i) widest = std::max(widest, metrics.horizontalAdvance(combo->itemText(i)));
    combo->view()->setMinimumWidth(widest + 4 * metrics.averageCharWidth());
  }

  bool Detached() const {
    std::lock_guard lock(bridge_->mutex);
    return bridge_->detached;
  }

  // Carries out f on the window's thread and returns its answer; whenGone once the
  // window has gone.
  template <typename F, typename R = std::invoke_result_t<F>>
  R Call(F f, R whenGone = R()) {
    if (OnGuiThread()) {
      if (Detached() || window_.isNull()) return whenGone;
      return f();
    }
    struct Outcome {
      bool done = false;
      std::optional<R> value;
    };
    auto outcome = std::make_shared<Outcome>();
    auto bridge = bridge_;
    QPointer<QtDialogWindow> window = window_;
    QMetaObject::invokeMethod(
        window_.data(),
        [f, outcome, bridge, window] {
          bool run;
          {
            std::lock_guard lock(bridge->mutex);
            run = !bridge->detached && !window.isNull();
          }
          std::optional<R> value;
          if (run) value = f();
          {
            std::lock_guard lock(bridge->mutex);
            outcome->value = std::move(value);
            outcome->done = true;
          }
          bridge->changed.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(bridge->mutex);
    bridge->changed.wait(lock, [&] { return outcome->done || bridge->detached; });
    return outcome->value ? *outcome->value : whenGone;
  }

  template <typename F>
  void Do(F f) {
    Call(
        [f] {
          f();
          return true;
        },
        false);
  }

  QPointer<QtDialogWindow> window_;
  std::shared_ptr<Bridge> bridge_;
};

Qt::Alignment kLeft = Qt::AlignLeft | Qt::AlignVCenter;

}  // namespace

QPixmap PixmapFromResource(int iconId) {
  const char* const* xpm = res::IconXpm(iconId);
  return xpm != nullptr ? QPixmap(xpm) : QPixmap();
}

QIcon IconFromResource(int iconId) {
  return QIcon(PixmapFromResource(iconId));
}

DialogUnits UnitsForFont(const QFont& font) {
  const QFontMetrics metrics(font);
  const int letters = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  return DialogUnits{(letters / 26 + 1) / 2, metrics.height()};
}

QtDialogWindow::QtDialogWindow(const DialogTemplate& dialogTemplate, CDialogEx& dialog, QWidget* parent)
    : QDialog(parent), dialog_(dialog) {
  Build(dialogTemplate);
}

void QtDialogWindow::Build(const DialogTemplate& t) {
  Qt::WindowFlags flags = (t.style & kDlgAppWindow) != 0 ? Qt::Window : Qt::Dialog;
  flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
  if ((t.style & kDlgSysMenu) != 0) flags |= Qt::WindowSystemMenuHint;
  if ((t.style & kDlgMinimizeBox) != 0) flags |= Qt::WindowMinimizeButtonHint;
  setWindowFlags(flags);
  setWindowTitle(ToQ(t.caption));
  setObjectName(QString::number(t.id));

  QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  font.setPointSize(t.fontPoints);
  setFont(font);
  units_ = UnitsForFont(font);
  setFixedSize(units_.X(t.width), units_.Y(t.height));

  QWidget* previous = nullptr;
  for (const ControlTemplate& c : t.controls) {
    const QRect box(units_.X(c.x), units_.Y(c.y), units_.X(c.width), units_.Y(c.height));
    QWidget* widget = nullptr;
    switch (c.kind) {
      case ControlKind::kPushButton:
      case ControlKind::kDefPushButton: {
        auto* button = new QPushButton(ToQ(c.text), this);
        button->setAutoDefault(false);
        button->setDefault(c.kind == ControlKind::kDefPushButton);
        connect(button, &QPushButton::clicked, this, [this, id = c.id] { dialog_.OnCommand(id, BN_CLICKED); });
        button->setGeometry(box);
        widget = button;
        break;
      }
      case ControlKind::kComboDropDown: {
        auto* combo = new QComboBox(this);
        combo->setEditable(true);
        combo->setInsertPolicy(QComboBox::NoInsert);
        combo->setCompleter(nullptr);
        combo->setEditText(ToQ(c.text));
        // The template's height includes the dropped-down list.
        combo->setGeometry(box.x(), box.y(), box.width(), combo->sizeHint().height());
        combo->setMaxVisibleItems(
            std::max(1, (box.height() - combo->sizeHint().height()) / std::max(1, combo->fontMetrics().height())));
        connect(combo, &QComboBox::activated, this, [this, id = c.id](int) { dialog_.OnCommand(id, CBN_SELENDOK); });
        combo->lineEdit()->installEventFilter(this);
        widget = combo;
        break;
      }
      case ControlKind::kGroupBox: {
        auto* group = new QGroupBox(ToQ(c.text), this);
        group->setGeometry(box);
        widget = group;
        break;
      }
      case ControlKind::kStaticText: {
        auto* label = new QLabel(this);
        label->setTextFormat(Qt::PlainText);
        label->setText(ToQ(c.text));
        label->setAlignment(kLeft | Qt::AlignTop);
        label->setGeometry(box.x(), box.y(), box.width(), std::max(box.height(), label->fontMetrics().height()));
        widget = label;
        break;
      }
      case ControlKind::kStaticIcon: {
        auto* label = new QLabel(this);
        label->setPixmap(PixmapFromResource(c.iconId));
        label->setGeometry(box.x(), box.y(), 32, 32);
        widget = label;
        break;
      }
      case ControlKind::kProgressBar: {
        auto* bar = new QProgressBar(this);
        bar->setRange(0, 100);
        bar->setValue(0);
        bar->setTextVisible(false);
        bar->setGeometry(box);
        widget = bar;
        break;
      }
    }
    widget->setVisible((c.style & kVisible) != 0);
    widget->setEnabled((c.style & kDisabled) == 0);
    widget->setFocusPolicy((c.style & kTabStop) != 0 ? Qt::StrongFocus : Qt::NoFocus);
    widget->installEventFilter(this);
    if (c.id > 0) {
      widget->setObjectName(QString::number(c.id));
      controls_[c.id] = widget;
    }
    if ((c.style & kTabStop) != 0) {
      if (previous != nullptr) setTabOrder(previous, widget);
      previous = widget;
    }
  }
  // Group boxes frame the controls inside them and lie beneath them.
  for (auto* group : findChildren<QGroupBox*>()) group->lower();
}

QWidget* QtDialogWindow::Control(int id) const {
  auto it = controls_.find(id);
  return it == controls_.end() ? nullptr : it->second;
}

void QtDialogWindow::Initialize() {
  if (dialog_.OnInitDialog()) {
    // The first enabled tab stop receives the focus.
    for (QWidget* w = nextInFocusChain(); w != nullptr && w != this; w = w->nextInFocusChain()) {
      if (w->focusPolicy() != Qt::NoFocus && w->isEnabled() && !w->isHidden() &&
          controls_.count(w->objectName().toInt()) != 0) {
        w->setFocus(Qt::OtherFocusReason);
        break;
      }
    }
  }
}

void QtDialogWindow::End(int result) {
  endResult_ = result;
  ended_ = true;
  done(result);
}

void QtDialogWindow::AddMenuSeparator() {
  menu_.emplace_back(0, QString());
}

void QtDialogWindow::AddMenuItem(UINT commandId, const std::string& text) {
  menu_.emplace_back(commandId, ToQ(text));
}

QMenu* QtDialogWindow::BuildSystemMenu() {
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  for (const auto& [command, text] : menu_) {
    if (command == 0) {
      if (!menu->isEmpty()) menu->addSeparator();
      continue;
    }
    QAction* action = menu->addAction(text);
    connect(action, &QAction::triggered, this, [this, command = command] { dialog_.OnSysCommand(command, 0); });
  }
  return menu;
}

bool QtDialogWindow::HandleKey(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Escape: dialog_.OnCommand(IDCANCEL, BN_CLICKED); return true;
    case Qt::Key_Return:
    case Qt::Key_Enter: {
      // A focused push button takes Enter for itself; elsewhere it is the default
      // button's command.
      if (auto* button = qobject_cast<QPushButton*>(QApplication::focusWidget());
          button != nullptr && !button->isDefault()) {
        button->click();
      } else {
        dialog_.OnCommand(IDOK, BN_CLICKED);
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

void QtDialogWindow::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  painter_ = &painter;
  dialog_.OnPaint();
  painter_ = nullptr;
  painter.end();
  QDialog::paintEvent(event);
}

struct QtDialogSession::Bridge {};

QtDialogSession::QtDialogSession(CDialogEx& dialog, QWidget* parent) : dialog_(dialog) {
  const DialogTemplate* t = res::FindDialog(dialog.TemplateId());
  window_ = std::make_unique<QtDialogWindow>(*t, dialog, parent);
  ops_ = std::make_shared<QtWindowOps>(window_.get());
  dialog_.AttachOps(ops_);
  OpenWindows().push_back(window_.get());
  window_->Initialize();
}

void QtDialogSession::Detach() {
  static_cast<QtWindowOps*>(ops_.get())->Detach();
  dialog_.DetachOps();
}

QtDialogSession::~QtDialogSession() {
  Detach();
  auto& open = OpenWindows();
  open.erase(std::remove(open.begin(), open.end(), window_.get()), open.end());
}

int QtDialogHost::RunModal(CDialogEx& dialog) {
  if (res::FindDialog(dialog.TemplateId()) == nullptr) return -1;
  QtDialogSession session(dialog, TopDialogWindow());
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
