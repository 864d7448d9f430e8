/*
 * Checks how MatchFileFilter decides whether a file name passes a file dialog filter of the form
 * "description|pattern;pattern||". A table of names and filters runs through one parameterised
 * test, which looks only at whether the result is zero. Two further tests hold the function to
 * leaving its arguments unchanged and to answering 0 or 1 for shortened inputs with embedded NULs.
 * The table is built from the program's own filter as well as from made-up ones.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

#include "firmware/FileSelect.h"

namespace {

struct FilterCase {
  const char* what;
  std::string name;
  std::string filter;
  int expected;
};

void PrintTo(const FilterCase& c, std::ostream* os) {
  *os << c.what;
}

// GoogleTest takes letters, digits and underscores in a parameter name, so "no bin fails" becomes
// "no_bin_fails". Two descriptions that differ in punctuation alone would collide, and duplicate
// names are refused.
std::string ParamName(const char* what) {
  std::string name;
  // The cast matters where char is signed: isalnum is undefined for negative values other than
  // EOF.
  for (const char* c = what; *c != '\0'; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  return name;
}

class MatchFileFilterTable : public testing::TestWithParam<FilterCase> {};

TEST_P(MatchFileFilterTable, DecidesOnTheName) {
  const FilterCase& c = GetParam();
  const int result = MatchFileFilter(c.name, c.filter);
  EXPECT_EQ(result != 0, c.expected != 0)
      << "name \"" << c.name << "\" against filter \"" << c.filter << "\" gave " << result;
}

// Has to stand before kFilterCases, which copies it; globals in one source file are initialised
// from top to bottom.
const std::string kProgramFilter = kFirmwareFilter;

// The pieces between the stars are searched from left to right, each one after the end of the
// last. So "*a*a" fails on "a", whose single letter is already used up, and passes on "aa". Letter
// case does not count.
const FilterCase kFilterCases[] = {
    // The program's own filter.
    {"firmware name matches", "x_Quendralovix_FIRMWARE_V1P03.bin", kProgramFilter, 1},
    {"upper case name matches", "X_QUENDRALOVIX_FIRMWARE_V1P03.BIN", kProgramFilter, 1},
    {"bin need not end the name", "a_Quendralovix_FIRMWARE_V1P03.bin.old", kProgramFilter, 1},
    {"pieces may touch", "_quendralovix_.bin", kProgramFilter, 1},
    {"device word without underscores fails", "Quendralovix.bin", kProgramFilter, 0},
    {"one underscore missing fails", "x_Quendralovix.bin", kProgramFilter, 0},
    {"no bin fails", "x_Quendralovix_FIRMWARE_V1P03.hex", kProgramFilter, 0},
    {"bin only before the device word fails", "x.bin_Quendralovix_", kProgramFilter, 0},
    {"bin after the device word is found past an earlier one", "a.bin_Quendralovix_b.bin", kProgramFilter, 1},
    {"empty name never matches", "", kProgramFilter, 0},
    {"empty name fails even an empty filter", "", "", 0},
    {"empty filter matches any name", "anything.txt", "", 1},
    // Other filters.
    // The first '|' always ends a description: without one, the pattern's own end is
    // taken for it and nothing is left to compare.
    {"a pattern list without description passes every name", "x.hex", "*_quendralovix_*.bin||", 1},
    {"a filter without any bar passes every name", "x.hex", "*.bin", 1},
    {"first alternative matches", "photo.png", "Pictures|*.png;*.jpg||", 1},
    {"second alternative matches", "photo.JPG", "Pictures|*.png;*.jpg||", 1},
    {"no alternative matches", "photo.gif", "Pictures|*.png;*.jpg||", 0},
    {"pieces must come in order", "ab", "Any|*b*a||", 0},
    {"pieces in order match", "bxa", "Any|*b*a||", 1},
    {"a piece is not found twice in the same place", "a", "Any|*a*a||", 0},
    {"a repeated piece found twice matches", "aa", "Any|*a*a||", 1},
    {"a lone star matches every name", "whatever", "All files|*||", 1},
    {"a description alone matches nothing", "whatever", "Quendralovix Firmware|", 0},
    // Without its closing "||" the list decides before looking at any piece.
    {"a list without its end lets every name pass", "x.hex", "Binaries|*.bin", 1},
};

INSTANTIATE_TEST_SUITE_P(Names, MatchFileFilterTable, testing::ValuesIn(kFilterCases),
                         [](const testing::TestParamInfo<FilterCase>& row) { return ParamName(row.param.what); });

TEST(MatchFileFilter, LeavesTheCallersStringsAsTheyWere) {
  // Name and filter mix upper and lower case, so folding the case in the caller's own strings
  // would show.
  const std::string name = "X_Quendralovix_V1.BIN";
  const std::string filter = kFirmwareFilter;
  ASSERT_NE(MatchFileFilter(name, filter), 0);
  EXPECT_EQ(name, "X_Quendralovix_V1.BIN");
  EXPECT_EQ(filter, kFirmwareFilter);
}

// Names and filters cut anywhere, with bytes outside ASCII and NULs, must be decided
// without reading outside the strings (this runs under the sanitizers in CI).
TEST(MatchFileFilter, AnyCutOfNameAndFilterIsDecidedSafely) {
  static constexpr char kName[] = "x_Qu\xC3\xA4ndralovix_\0_FIRMWARE_V1P03.bin||;*|";
  static constexpr char kFilter[] = "Quendralovix Firmware|*_Quendralovix_*.bin||;*\0*|x||";
  // The length is given because both literals hold a NUL, at which a plain conversion to
  // std::string would stop. The 1 taken off is the closing NUL.
  const std::string name(kName, sizeof kName - 1);
  const std::string filter(kFilter, sizeof kFilter - 1);
  // Both loops run up to and including the full length, so the empty string and the uncut one are
  // tried too.
  for (std::size_t n = 0; n <= name.size(); ++n) {
    for (std::size_t f = 0; f <= filter.size(); ++f) {
      const int result = MatchFileFilter(name.substr(0, n), filter.substr(0, f));
      ASSERT_TRUE(result == 0 || result == 1) << "name cut at " << n << ", filter cut at " << f;
    }
  }
}

}  // namespace
