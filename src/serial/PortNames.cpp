// Stub: replaced by the COM-number table.
#include "serial/PortNames.h"

// The table is built at the first call, and every caller shares it.
ComPortTable& ComPorts() {
  static ComPortTable table;
  return table;
}
// The lookups here ignore their argument: a number comes back as 0, an entry or a path as nullopt.
int ComPortTable::NumberFor(const platform::SerialCandidate&) { return 0; }
std::optional<ComPortEntry> ComPortTable::Find(int) const { return std::nullopt; }
std::optional<std::string> ComPortTable::PathToOpen(int) const { return std::nullopt; }
// Returns a copy, so a later Clear does not alter a list already handed out.
std::vector<ComPortEntry> ComPortTable::Entries() const { return entries_; }
void ComPortTable::Clear() { entries_.clear(); }
int ParseComNumber(const std::string&) { return 0; }
std::string ComPortItemText(const ComPortEntry&) { return {}; }
int NumberForTypedPath(const std::string&) { return 0; }
