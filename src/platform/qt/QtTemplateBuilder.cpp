// The controls of a dialog template as Qt widgets, laid out in dialog units of the
// dialog font.

#include <QComboBox>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>

#include "platform/qt/QtDialogHost.h"

namespace platform::qt {
namespace {

QString ToQ(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

constexpr Qt::Alignment kLeft = Qt::AlignLeft | Qt::AlignVCenter;

}  // namespace

// The base width is the mean advance of the 52 letters, rounded to the nearest pixel: an advance
// of 390 gives 390 / 26 = 15, then 16 / 2 = 8. With it a control 50 units wide takes 50 * 8 / 4 =
// 100 pixels.
DialogUnits UnitsForFont(const QFont& font) {
  const QFontMetrics metrics(font);
  const int letters = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  return DialogUnits{(letters / 26 + 1) / 2, metrics.height()};
}

void QtDialogWindow::Build(const DialogTemplate& t) {
  Qt::WindowFlags flags = (t.style & kDlgAppWindow) != 0 ? Qt::Window : Qt::Dialog;
  // CustomizeWindowHint switches off Qt's default title bar buttons, so the window has just those
  // named here and by the template's style.
  flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
  if ((t.style & kDlgSysMenu) != 0) flags |= Qt::WindowSystemMenuHint;
  if ((t.style & kDlgMinimizeBox) != 0) flags |= Qt::WindowMinimizeButtonHint;
  setWindowFlags(flags);
  setWindowTitle(ToQ(t.caption));
  setObjectName(QString::number(t.id));

  QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  // The font comes before the units measured from it, and the controls created below inherit it
  // from the window.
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
        // Qt makes buttons in a dialog auto-default, so focus alone would make one the default;
        // HandleKey relies on isDefault marking the template's default button.
        button->setAutoDefault(false);
        button->setDefault(c.kind == ControlKind::kDefPushButton);
        connect(button, &QPushButton::clicked, this, [this, id = c.id] { dialog_.OnCommand(id, afx::BN_CLICKED); });
        button->setGeometry(box);
        widget = button;
        break;
      }
      case ControlKind::kComboDropDown: {
        auto* combo = new QComboBox(this);
        // This creates the edit field that the completer, the text and the event filter below
        // need.
        combo->setEditable(true);
        combo->setInsertPolicy(QComboBox::NoInsert);
        combo->setCompleter(nullptr);
        combo->setEditText(ToQ(c.text));
        // The template's height includes the dropped-down list.
        combo->setGeometry(box.x(), box.y(), box.width(), combo->sizeHint().height());
        // The rows that fit below the field: a box of 120 with a field of 24 and lines of 16 shows
        // (120 - 24) / 16 = 6. A box no higher than the field still gets one row.
        combo->setMaxVisibleItems(
            std::max(1, (box.height() - combo->sizeHint().height()) / std::max(1, combo->fontMetrics().height())));
        // activated comes from the user's choice alone, so ComboSetCurSel sends no CBN_SELENDOK.
        connect(combo, &QComboBox::activated, this,
                [this, id = c.id](int) { dialog_.OnCommand(id, afx::CBN_SELENDOK); });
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
        label->setPixmap(resources_.Pixmap(c.iconId));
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
    // Controls with an ID of 0 or less stay unnamed and out of Control's reach; of two with the
    // same ID the later one is found.
    if (c.id > 0) {
      widget->setObjectName(QString::number(c.id));
      controls_[c.id] = widget;
    }
    if ((c.style & kTabStop) != 0) {
      // Chains the tab stops in template order, skipping what lies between: with combo box, label,
      // button, Tab goes from the combo box to the button.
      if (previous != nullptr) setTabOrder(previous, widget);
      previous = widget;
    }
  }
  // Group boxes frame the controls inside them and lie beneath them.
  for (auto* group : findChildren<QGroupBox*>()) group->lower();
}

}  // namespace platform::qt
