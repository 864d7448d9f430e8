#pragma once
// The list of COM ports offered in the main window's combo box.

#include "platform/Window.h"

// Appends every port the system knows (at most COM1 to COM40, ascending) to the
// combo box of dlg, which the caller has emptied; closes the shared port first,
// leaves no probe open, selects nothing and enables the combo box.
void FillPortList(CWnd* dlg);
