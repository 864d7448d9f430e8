#pragma once
// The journal's file as the system keeps it: one implementation per system
// (line/posix, line/win32), the formatting shared (line/Journal).

#include <string>
#include <string_view>

namespace line {

// Opens the file at path (UTF-8) for appending, creating it; takes the file's exclusive
// lock, which other processes appending the same way wait for; appends headWhenEmpty
// and record in one write when the file is empty, record alone otherwise; has it on the
// disk; releases the lock and closes the file. A record never lands in the middle of
// another. False, with the system's reason in error, when any step failed.
bool AppendRecord(const std::string& path, std::string_view headWhenEmpty, std::string_view record, std::string& error);

}  // namespace line
