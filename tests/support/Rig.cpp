/*
 * WindowRig attaches its dialog to a fake window on construction and detaches it before either
 * member is destroyed; ProgramReset clears three process-wide states.
 */
#include "Rig.h"

#include "Resources.h"
#include "platform/Shutdown.h"
#include "resource.h"
#include "run/ProgramState.h"
#include "serial/PortNumbering.h"

namespace fakes {

void ProgramReset::ResetProgram() {
  g_state.Reset();
  PortNumbers().Clear();
  platform::ResetShutdown();
}

WindowRig::WindowRig(Trace* trace) : window(std::make_shared<FakeWindow>(*res::FindDialog(IDD_KORVANE_DIALOG), trace)) {
  dlg.AttachOps(window);
}

WindowRig::~WindowRig() {
  dlg.DetachOps();
}

}  // namespace fakes
