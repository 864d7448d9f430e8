#pragma once
// What the tests of a run share: the program's state reset before and after each test,
// virtual time, a trace of everything in order, scripted serial devices, and the main
// window on a recording fake window, where the run shows what it does.

#include <gtest/gtest.h>

#include <memory>

#include "FakeSerial.h"
#include "FakeWindow.h"
#include "Trace.h"
#include "VirtualClock.h"
#include "ui/OstrelDlg.h"

namespace fakes {

// The program's shared state, the port numbers and the closing state as at start, for
// the lifetime of the object and again at its end.
class ProgramReset {
 public:
  ProgramReset() { ResetProgram(); }
  ~ProgramReset() { ResetProgram(); }
  ProgramReset(const ProgramReset&) = delete;
  ProgramReset& operator=(const ProgramReset&) = delete;

  static void ResetProgram();
};

// The main window with its controls bound, as its initialisation leaves them, without
// running that initialisation (which would choose the language and list the ports).
class BoundDlg : public COstrelDlg {
 public:
  BoundDlg() {
    afx::CDataExchange dx(*this);
    DoDataExchange(&dx);
  }
};

// The main window on a fake window built from its template; detached at the end.
class WindowRig {
 public:
  explicit WindowRig(Trace* trace = nullptr);
  ~WindowRig();
  WindowRig(const WindowRig&) = delete;
  WindowRig& operator=(const WindowRig&) = delete;

  std::shared_ptr<FakeWindow> window;
  BoundDlg dlg;
};

// Everything in virtual time against scripted devices.
class Rig {
 public:
  Rig() = default;
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  Trace trace;
  VirtualClock clock{&trace};
  FakeSerialBackend serial{clock, &trace};
  WindowRig windowRig{&trace};
  FakeWindow& window = *windowRig.window;
  BoundDlg& dlg = windowRig.dlg;
  // Last, so that an open port is closed while the fakes behind it still exist.
  ProgramReset reset;
};

// The rig as a test fixture, under the names the tests use.
class RigTest : public testing::Test {
 protected:
  Rig rig;
  Trace& trace = rig.trace;
  VirtualClock& clock = rig.clock;
  FakeSerialBackend& serial = rig.serial;
  FakeWindow* const window = &rig.window;
  COstrelDlg& dlg = rig.dlg;
};

}  // namespace fakes
