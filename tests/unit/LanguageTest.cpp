// The language rule: which catalogue row a locale name gives. SelectLanguage itself
// is tested per system (posix/, win32/), as the user's locale reaches it differently.

#include <gtest/gtest.h>

#include <string>

#include "app/Language.h"

namespace {

// Feeds locale names to LanguageRowForLocale and compares the catalogue row it returns with the
// row in a table. In that table German names give row 1 and French names row 2, while English,
// "C", "POSIX" and the empty name give row 0. The table is bound to the fixture below, and the
// single test body runs once per entry, so a new case needs only a new entry.
struct LocaleCase {
  const char* name;
  int row;
};

void PrintTo(const LocaleCase& c, std::ostream* os) {
  *os << c.name;
}

class LanguageRowForLocaleTest : public testing::TestWithParam<LocaleCase> {};

TEST_P(LanguageRowForLocaleTest, ChoosesTheRow) {
  EXPECT_EQ(LanguageRowForLocale(GetParam().name), GetParam().row) << GetParam().name;
}

// "dsb_DE" and "nds_DE" give row 0, so the territory DE must not select German by itself. In a
// composite name the LC_MESSAGES part decides: the first one starts with en_US but gives row 1.
INSTANTIATE_TEST_SUITE_P(Names, LanguageRowForLocaleTest,
                         testing::Values(LocaleCase{"de_DE.UTF-8", 1}, LocaleCase{"de_AT.UTF-8", 1},
                                         LocaleCase{"de_CH.utf8", 1}, LocaleCase{"de_LU", 1}, LocaleCase{"de", 1},
                                         LocaleCase{"de_DE@euro", 1}, LocaleCase{"German_Germany.1252", 1},
                                         LocaleCase{"German_Austria.1252", 1}, LocaleCase{"German_Switzerland.1252", 1},
                                         LocaleCase{"fr_FR.UTF-8", 2}, LocaleCase{"fr_CA.utf8", 2},
                                         LocaleCase{"French_France.1252", 2}, LocaleCase{"en_US.UTF-8", 0},
                                         LocaleCase{"English_United States.1252", 0}, LocaleCase{"C", 0},
                                         LocaleCase{"POSIX", 0}, LocaleCase{"C.UTF-8", 0}, LocaleCase{"", 0},
                                         LocaleCase{"dsb_DE.UTF-8", 0}, LocaleCase{"nds_DE.UTF-8", 0},
                                         LocaleCase{"LC_CTYPE=en_US.UTF-8;LC_NUMERIC=C;LC_MESSAGES=de_DE.UTF-8", 1},
                                         LocaleCase{"LC_CTYPE=de_DE.UTF-8;LC_MESSAGES=en_US.UTF-8", 0}));

}  // namespace
