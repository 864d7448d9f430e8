#pragma once
// The list of COM ports offered to the user.

#include <vector>

#include "run/RunView.h"
#include "serial/PortNumbering.h"

// Every port the system knows (at most COM1 to COM40), in ascending order of number.
// Closes the shared port first and leaves no probe open.
std::vector<NumberedPort> ListPorts();

// Gives the system's ports their numbers as ListPorts does, without opening any: for a
// port chosen by its COM name, where opening the others would raise their DTR and RTS
// lines and could reset the devices behind them. Only an open can find a node that has
// no device behind it, which ListPorts leaves out; here it keeps its number, and the
// numbers after it can differ from the list's.
void NumberPortsWithoutOpening();

// Offers the ports of ListPorts in the view's list, none chosen, choosing allowed.
void FillPortList(IRunView& view);
