// The real window on Qt: built from its template, texts and states in English and
// German, keyboard routing, the exit paths, the About box and calls from a worker.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <thread>

#include "FakeSerial.h"
#include "LocaleEnvironment.h"
#include "ModalWatcher.h"
#include "ProgramResources.h"
#include "Rig.h"
#include "VirtualClock.h"
#include "platform/qt/QtDialogHost.h"
#include "resource.h"
#include "serial/PortNumbering.h"
#include "serial/PortOperations.h"
#include "ui/OstrelDlg.h"
#include "worker/KorvaneThread.h"

namespace {

using namespace afx;
using platform::qt::QtDialogSession;

// Drives one dialog object through a real Qt window and checks what a user would see. Each test
// opens a session over the fixture's dialog, acts on it with simulated keys, clicks or calls, then
// reads the widgets, the session's end and result, or the global run state. Message boxes are
// collected by a watcher that a test sets up before the step that raises them. The last tests call
// the dialog from a second thread, where the order of event loop, session end and join decides
// whether the worker gets through.
class MainWindowGui : public testing::Test {
 protected:
  // The caller owns the session, which refers to the fixture's dialog, so it has to end before the
  // fixture does. The exposure check is an EXPECT because the ASSERT macros can't be used in a
  // function that returns a value.
  std::unique_ptr<QtDialogSession> Open() {
    auto session = std::make_unique<QtDialogSession>(dlg, guitest::kProgramResources);
    session->Window()->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(session->Window()));
    return session;
  }

  // qobject_cast gives null both for a missing control and for one of another widget class, so the
  // failure names the id before the caller uses the pointer.
  template <class W>
  static W* Item(QtDialogSession& s, int id) {
    auto* w = qobject_cast<W*>(s.Window()->Control(id));
    EXPECT_NE(w, nullptr) << "control " << id;
    return w;
  }

  // Declared before the serial backend, which is constructed from it; members are destroyed in
  // reverse order, so the clock also outlives the backend.
  fakes::VirtualClock clock;
  fakes::FakeSerialBackend serial{clock};
  COstrelDlg dlg;
  fakes::ProgramReset reset;
};

// The texts expected in one language, as UTF-8 bytes, which is also what toStdString() yields.
struct Row {
  const char* lang;
  const char* exit;
  const char* label;
  const char* status;
  const char* portGroup;
  const char* programmingGroup;
  const char* combo;
};
// GoogleTest finds this by argument-dependent lookup and prints the language in failure messages
// instead of the struct's raw bytes.
void PrintTo(const Row& r, std::ostream* os) {
  *os << r.lang;
}

class MainWindowGuiLanguage : public MainWindowGui, public testing::WithParamInterface<Row> {};

TEST_P(MainWindowGuiLanguage, OpensWithEveryControlInItsInitialState) {
  // Set before Open(), so that the window is built under the row's locale.
  fakes::LocaleEnvironment env(GetParam().lang);
  auto s = Open();
  const Row& r = GetParam();
  QWidget* w = s->Window();
  EXPECT_EQ(w->windowTitle(), "Quendralovix Korvane");
  EXPECT_FALSE(w->windowIcon().isNull());

  auto* exit = Item<QPushButton>(*s, IDOK);
  EXPECT_EQ(exit->text().toStdString(), r.exit);
  EXPECT_TRUE(exit->isEnabled());
  EXPECT_TRUE(exit->hasFocus());
  auto* start = Item<QPushButton>(*s, IDC_START);
  EXPECT_EQ(start->text(), "START");
  EXPECT_FALSE(start->isEnabled());
  EXPECT_TRUE(start->isVisible());
  auto* combo = Item<QComboBox>(*s, IDC_COMPORT);
  EXPECT_TRUE(combo->isEditable());
  EXPECT_EQ(combo->currentText().toStdString(), r.combo);
  // The prompt is only text in the edit field: no list entry is selected.
  EXPECT_EQ(combo->currentIndex(), -1);
  EXPECT_TRUE(combo->isEnabled());
  auto* progress = Item<QProgressBar>(*s, IDC_PROGRESS);
  EXPECT_FALSE(progress->isVisible());
  EXPECT_EQ(progress->minimum(), 0);
  EXPECT_EQ(progress->maximum(), 100);
  EXPECT_EQ(progress->value(), 0);
  EXPECT_EQ(Item<QLabel>(*s, IDC_STATUS)->text().toStdString(), r.status);
  EXPECT_EQ(Item<QLabel>(*s, IDC_STATUS_LABEL)->text().toStdString(), r.label);
  EXPECT_EQ(Item<QGroupBox>(*s, IDC_GROUP_PORT)->title().toStdString(), r.portGroup);
  EXPECT_EQ(Item<QGroupBox>(*s, IDC_GROUP_PROGRAMMING)->title().toStdString(), r.programmingGroup);
}

// The name generator cuts "en_US.UTF-8" to "en", since a test name may not hold the dot or the
// hyphen. Names must be unique, so two rows may not share their first two letters.
INSTANTIATE_TEST_SUITE_P(Rows, MainWindowGuiLanguage,
                         testing::Values(Row{"en_US.UTF-8", "Exit", "State:", "Power on, select COM port.",
                                             "1. Select COM port", "2. Start Firmware Programming", "Select Port..."},
                                         Row{"de_XX.UTF-8", "Ende",
                                             "Status:", "Quendralovix einschalten, Schnittstelle w\xC3\xA4hlen.",
                                             "1. Schnittstelle w\xC3\xA4hlen: COM",
                                             "2. Firmware-Programmierung starten", "W\xC3\xA4hle Port..."}),
                         [](const auto& tc) { return std::string(tc.param.lang).substr(0, 2); });

TEST_F(MainWindowGui, LayoutFollowsTheTemplateInDialogUnits) {
  auto s = Open();
  // Dialog units scale with the dialog font, so the expected pixels are computed from the window's
  // own units and not written as fixed numbers.
  const auto& u = s->Window()->Units();
  EXPECT_GT(u.baseX, 3);
  EXPECT_GT(u.baseY, 8);
  EXPECT_EQ(s->Window()->width(), u.X(301));
  EXPECT_EQ(s->Window()->height(), u.Y(160));
  EXPECT_EQ(s->Window()->minimumSize(), s->Window()->maximumSize());  // not resizable
  const QRect exit = s->Window()->Control(IDOK)->geometry();
  EXPECT_EQ(exit, QRect(u.X(24), u.Y(114), u.X(50), u.Y(14)));
  // Every control lies inside its group box and inside the window.
  const QRect portGroup = s->Window()->Control(IDC_GROUP_PORT)->geometry();
  // geometry() is relative to the parent widget: comparing these rectangles works only while the
  // controls are siblings of the group boxes, not their children.
  const QRect programmingGroup = s->Window()->Control(IDC_GROUP_PROGRAMMING)->geometry();
  EXPECT_TRUE(portGroup.contains(s->Window()->Control(IDC_COMPORT)->geometry()));
  for (int id : {IDOK, IDC_START, IDC_PROGRESS, IDC_STATUS, IDC_STATUS_LABEL}) {
    EXPECT_TRUE(programmingGroup.contains(s->Window()->Control(id)->geometry())) << "control " << id;
  }
  EXPECT_TRUE(s->Window()->rect().contains(programmingGroup));
}

TEST_F(MainWindowGui, TabOrderFollowsTheTemplate) {
  auto s = Open();
  // START is disabled in a fresh window and Tab skips disabled widgets, so it has to be enabled to
  // take its place in the order.
  Item<QPushButton>(*s, IDC_START)->setEnabled(true);
  QWidget* focus = s->Window()->Control(IDOK);
  ASSERT_TRUE(focus->hasFocus());
  QTest::keyClick(focus, Qt::Key_Tab);
  QWidget* now = QApplication::focusWidget();
  // An editable combo box may hand the focus to its inner line edit, so either widget counts.
  EXPECT_TRUE(now == s->Window()->Control(IDC_COMPORT) || now->parentWidget() == s->Window()->Control(IDC_COMPORT));
  QTest::keyClick(now, Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), s->Window()->Control(IDC_START));
}

TEST_F(MainWindowGui, EnterOnTheExitButtonEndsTheProgram) {
  auto s = Open();
  QTest::keyClick(s->Window()->Control(IDOK), Qt::Key_Return);
  EXPECT_TRUE(s->Ended());
  EXPECT_EQ(s->Result(), IDOK);
  EXPECT_EQ(g_nRunState, kRunClosing);
}

// As in a dialog manager, Enter does nothing while the default button is disabled:
// during a run it reads "Abort" and the run cannot be aborted halfway.
TEST_F(MainWindowGui, EnterDoesNothingWhileTheExitButtonIsDisabled) {
  auto s = Open();
  auto* exit = Item<QPushButton>(*s, IDOK);
  // Puts the button into its state during a run without starting one.
  exit->setText("Abort");
  exit->setEnabled(false);
  const QString status = Item<QLabel>(*s, IDC_STATUS)->text();
  // The keys go to the window because the disabled button takes none. Return is the main key,
  // Enter the one on the keypad.
  QTest::keyClick(s->Window(), Qt::Key_Return);
  QTest::keyClick(s->Window(), Qt::Key_Enter);
  EXPECT_FALSE(s->Ended());
  EXPECT_EQ(Item<QLabel>(*s, IDC_STATUS)->text(), status);
  EXPECT_EQ(g_nRunState, kRunNone);
}

// Each block's session is destroyed before the next opens on the same dialog. Escape and the close
// box must give IDOK too, the same result as the Exit button.
TEST_F(MainWindowGui, ClickOnExitEscapeAndTheCloseBoxEndTheProgram) {
  {
    auto s = Open();
    QTest::mouseClick(s->Window()->Control(IDOK), Qt::LeftButton);
    EXPECT_TRUE(s->Ended());
  }
  {
    auto s = Open();
    QTest::keyClick(s->Window(), Qt::Key_Escape);
    EXPECT_TRUE(s->Ended());
    EXPECT_EQ(s->Result(), IDOK);
  }
  {
    auto s = Open();
    s->Window()->close();
    EXPECT_TRUE(s->Ended());
    EXPECT_EQ(s->Result(), IDOK);
    EXPECT_EQ(g_nRunState, kRunClosing);
  }
}

TEST_F(MainWindowGui, EnterInTheComboBoxRunsTheConnectionCheckNotExit) {
  auto s = Open();
  // The message box opens while keyClick is still running, so the watcher has to exist before the
  // key is sent.
  guitest::ModalWatcher watcher;
  auto* combo = Item<QComboBox>(*s, IDC_COMPORT);
  combo->setFocus();
  combo->lineEdit()->setText("nothing");
  QTest::keyClick(combo->lineEdit(), Qt::Key_Return);
  EXPECT_FALSE(s->Ended());
  ASSERT_EQ(watcher.Seen().size(), 1u);
  EXPECT_EQ(watcher.Seen()[0].text, "Error in the selection of the COM port.");
  EXPECT_EQ(watcher.Seen()[0].title, "Error");
  EXPECT_EQ(watcher.Seen()[0].icon, QMessageBox::Critical);
}

TEST_F(MainWindowGui, ContextMenuOffersTheAboutBox) {
  auto s = Open();
  std::unique_ptr<QMenu> menu(s->Window()->BuildSystemMenu());
  ASSERT_EQ(menu->actions().size(), 1);
  // The literal is split because b and e are hex digits: unsplit, the escape would read on as
  // \xBCbe instead of ending at \xBC.
  EXPECT_EQ(menu->actions()[0]->text(), QString::fromUtf8("&Info \xC3\xBC"
                                                          "ber Korvane..."));
  guitest::ModalWatcher watcher;
  menu->actions()[0]->trigger();
  ASSERT_EQ(watcher.Seen().size(), 1u);
  EXPECT_EQ(watcher.Seen()[0].title, "Quendralovix Korvane Info");
  EXPECT_NE(watcher.Seen()[0].text.find("Quendralovix Korvane, Version 1.00"), std::string::npos);
  EXPECT_FALSE(s->Ended());
}

TEST_F(MainWindowGui, WorkerCallsAreCarriedOutOnTheWindowsThread) {
  auto s = Open();
  guitest::ModalWatcher watcher;
  std::atomic<bool> done{false};
  std::string readBack;
  // readBack is a plain string: the worker writes it, and the test reads it only after the join.
  std::thread worker([&] {
    dlg.SetDlgItemText(IDC_STATUS, "Programming running...");
    dlg.ProgressSetRange(IDC_PROGRESS, 0, 4);
    dlg.ProgressSetPos(IDC_PROGRESS, 9);
    dlg.ShowDlgItem(IDC_PROGRESS, SW_SHOW);
    dlg.MessageBox("Programming completed.", "Done", MB_ICONINFORMATION);
    readBack = dlg.GetDlgItemText(IDC_STATUS);
    done = true;
  });
  // Waiting here runs the event loop, which carries out the worker's calls. Joining first would
  // block the window's thread while the worker waits for it.
  QTRY_VERIFY_WITH_TIMEOUT(done.load(), 10000);
  worker.join();
  EXPECT_EQ(readBack, "Programming running...");
  EXPECT_TRUE(Item<QProgressBar>(*s, IDC_PROGRESS)->isVisible());
  EXPECT_EQ(Item<QProgressBar>(*s, IDC_PROGRESS)->value(), 4);  // past the end shows full
  ASSERT_EQ(watcher.Seen().size(), 1u);
  EXPECT_EQ(watcher.Seen()[0].icon, QMessageBox::Information);
}

// Calls from another thread while the window goes away: each is carried out or dropped,
// none reaches a window that is being destroyed (ThreadSanitizer runs this too).
TEST_F(MainWindowGui, CallsRacingTheWindowsEndAreCarriedOutOrDropped) {
  // The waits run from 0 to 4 ms, four rounds each, so that the window's end meets the worker at
  // different points.
  for (int round = 0; round < 20; ++round) {
    auto s = std::make_unique<QtDialogSession>(dlg, guitest::kProgramResources);
    std::atomic<bool> stop{false};
    std::thread worker([&] {
      while (!stop) dlg.SetDlgItemText(IDC_STATUS, "Programming running...");
    });
    QTest::qWait(round % 5);
    // The worker is stopped only after the session is gone, so its calls go on during and after
    // the destruction. The join then shows that none of them hangs.
    s.reset();
    stop = true;
    worker.join();
  }
}

TEST_F(MainWindowGui, AWorkerWaitingOnAGoneWindowIsReleased) {
  auto s = std::make_unique<QtDialogSession>(dlg, guitest::kProgramResources);
  std::atomic<bool> done{false};
  // The window's thread is busy (it never returns to the event loop) while the
  // worker waits; then the window goes away.
  std::thread worker([&] {
    dlg.SetDlgItemText(IDC_STATUS, "late");
    done = true;
  });
  // A plain sleep, not QTest::qWait, which would process events and carry out the call. The flag
  // still being false shows that the worker is waiting.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(done.load());
  // Must come before the join: the end of the session is what releases the worker, as no event
  // loop runs here.
  s.reset();
  worker.join();
  EXPECT_TRUE(done.load());
  dlg.SetDlgItemText(IDC_STATUS, "after");  // no window: nothing happens
}

}  // namespace
