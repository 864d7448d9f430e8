#pragma once

#include <string>
#include <string_view>

namespace cli {

// A message on one line: its line breaks become spaces.
inline std::string OneLine(std::string_view text) {
  std::string line;
  for (const char c : text) {
    if (c == '\n' || c == '\r') {
      if (!line.empty() && line.back() != ' ') line += ' ';
    } else {
      line += c;
    }
  }
  return line;
}

}  // namespace cli
