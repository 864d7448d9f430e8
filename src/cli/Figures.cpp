/*
 * Formats figures for printing and fits UTF-8 texts into columns. The column functions work on the
 * bytes that begin a character, so a character of several bytes counts once and is never cut in
 * two.
 */
#include "cli/Figures.h"

#include <cmath>
#include <cstdio>

namespace cli {
namespace {

bool StartsCharacter(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
}

}  // namespace

std::string Grouped(std::uint64_t value) {
  std::string digits = std::to_string(value);
  // Commas go in from the right, so the places still to come do not shift: 1234567 gets one at 4,
  // then at 1, and reads 1,234,567.
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(static_cast<std::size_t>(at), ",");
  return digits;
}

std::string MinutesSeconds(double seconds) {
  // Rounded before it is split, so 59.6 gives 1:00 and not 0:60.
  const long whole = std::lround(seconds);
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
  return text;
}

std::string VersionText(double version) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", version);
  return text;
}

std::string RateText(double bytesPerSecond) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f KB/s", bytesPerSecond / 1000.0);
  return text;
}

std::size_t DisplayWidth(const std::string& text) {
  std::size_t width = 0;
  for (const char c : text) width += StartsCharacter(c) ? 1 : 0;
  return width;
}

std::string CutToWidth(const std::string& text, std::size_t width) {
  std::size_t seen = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (!StartsCharacter(text[at])) continue;
    if (seen == width) return text.substr(0, at);
    ++seen;
  }
  return text;
}

std::string PadRight(const std::string& text, std::size_t width) {
  const std::size_t shown = DisplayWidth(text);
  // A text that is too wide stays whole.
  return shown >= width ? text : text + std::string(width - shown, ' ');
}

std::string PadLeft(const std::string& text, std::size_t width) {
  const std::size_t shown = DisplayWidth(text);
  return shown >= width ? text : std::string(width - shown, ' ') + text;
}

}  // namespace cli
