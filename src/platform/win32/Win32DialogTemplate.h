#pragma once
// A dialog template as the Win32 dialog manager takes it: an extended template
// (DLGTEMPLATEEX and one DLGITEMTEMPLATEEX per control) in memory, built from the
// program's own template data, so that the dialog manager creates the window, lays it
// out in dialog units of the dialog font and handles its keyboard.

#include <cstdint>
#include <vector>

#include "platform/window/DialogTemplate.h"

namespace platform::win32 {

// The template as 16-bit words; data() is aligned as the dialog manager requires.
std::vector<std::uint16_t> BuildDialogTemplate(const DialogTemplate& dialog);

// The window styles the template gives the dialog and each control.
std::uint32_t DialogStyle(const DialogTemplate& dialog);
std::uint32_t DialogExStyle(const DialogTemplate& dialog);
std::uint32_t ControlStyle(const ControlTemplate& control);

}  // namespace platform::win32
