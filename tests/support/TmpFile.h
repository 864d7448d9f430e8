#pragma once
// What the code under test wrote to a std::tmpfile(), read back.

#include <cstdio>
#include <string>

namespace fakes {

// The whole of the file from its start; the file is closed.
inline std::string ContentsAndClose(std::FILE* file) {
  std::string text;
  std::rewind(file);
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, got);
  std::fclose(file);
  return text;
}

}  // namespace fakes
