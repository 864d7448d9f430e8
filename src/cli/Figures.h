#pragma once
// Figures and columns as korvane-cli prints them.

#include <cstddef>
#include <cstdint>
#include <string>

namespace cli {

// "503,808": thousands apart, as the figures are read at a glance.
std::string Grouped(std::uint64_t value);
// "1:05".
std::string MinutesSeconds(double seconds);
// "20.6 KB/s".
std::string RateText(double bytesPerSecond);
// "1.05": a firmware version as the device reports it.
std::string VersionText(double version);

// The width of a UTF-8 text on a terminal, one column a character.
std::size_t DisplayWidth(const std::string& text);
// The text cut to at most width columns.
std::string CutToWidth(const std::string& text, std::size_t width);
// The text with spaces after it up to width columns.
std::string PadRight(const std::string& text, std::size_t width);
std::string PadLeft(const std::string& text, std::size_t width);

}  // namespace cli
