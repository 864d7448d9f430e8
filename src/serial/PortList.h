#pragma once
// The list of COM ports offered to the user.

#include <vector>

#include "run/RunView.h"
#include "serial/PortNumbering.h"

// Every port the system knows (at most COM1 to COM40), in ascending order of number.
// Closes the shared port first and leaves no probe open.
std::vector<NumberedPort> ListPorts();

// Offers the ports of ListPorts in the view's list, none chosen, choosing allowed.
void FillPortList(IRunView& view);
