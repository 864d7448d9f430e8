#pragma once
// The program's dialogs and icons, as the program's entry point gives them to the host.

#include "Resources.h"
#include "platform/qt/QtDialogHost.h"

namespace guitest {

inline const platform::qt::QtResources kProgramResources{res::FindDialog, res::IconXpm};

}  // namespace guitest
