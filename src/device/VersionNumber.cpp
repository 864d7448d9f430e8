/*
 * Parses version text into a double by hand-checked prefix plus from_chars, and compares such
 * doubles with a scaled tolerance.
 */
#include "device/VersionNumber.h"

#include <algorithm>
#include <charconv>
#include <cmath>

double ReadDecimal(std::string_view text) {
  const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  const auto isBlank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  std::size_t i = 0;
  while (i < text.size() && isBlank(text[i])) ++i;
  bool negative = false;
  // from_chars accepts no leading '+', so the sign is consumed here; a second sign, as in "+-1",
  // then fails the digit test and gives 0.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  const std::string_view number = text.substr(i);
  const bool startsWithDigit = !number.empty() && isDigit(number[0]);
  const bool startsWithPointDigit = number.size() >= 2 && number[0] == '.' && isDigit(number[1]);
  if (!startsWithDigit && !startsWithPointDigit) return 0.0;
  double value = 0.0;
  // from_chars reads the longest number at the start and never looks at the locale.
  if (std::from_chars(number.data(), number.data() + number.size(), value).ec != std::errc()) return 0.0;
  return negative ? -value : value;
}

bool SameVersion(double a, double b) {
  constexpr double kRelativeTolerance = 1e-9;
  // The floor of 1.0 keeps the tolerance from shrinking to nothing near zero; 1.05 and 1.06 differ
  // by 0.01, far above 1.06e-9.
  const double scale = std::max({1.0, std::fabs(a), std::fabs(b)});
  return std::fabs(a - b) <= kRelativeTolerance * scale;
}
