// The language rule and the numeric conventions.

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include "LocaleEnvironment.h"
#include "app/Language.h"

namespace {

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

using Environment = fakes::LocaleEnvironment;

bool GermanLocaleInstalled() {
  const char* ok = std::setlocale(LC_ALL, "de_DE.UTF-8");
  std::setlocale(LC_ALL, "C");
  return ok != nullptr;
}

TEST(SelectLanguage, GermanUserLocaleGivesGermanTextsAndPointDecimals) {
  if (!GermanLocaleInstalled()) GTEST_SKIP() << "locale de_DE.UTF-8 is not generated on this machine";
  Environment env(std::nullopt, std::nullopt, "de_DE.UTF-8");
  SelectLanguage();
  EXPECT_EQ(g_nLanguage, 1);
  // Character handling stays German, numbers use the point.
  EXPECT_NE(std::string(std::setlocale(LC_CTYPE, nullptr)).find("de_DE"), std::string::npos);
  EXPECT_STREQ(std::localeconv()->decimal_point, ".");
  EXPECT_DOUBLE_EQ(std::atof("1.23"), 1.23);
}

TEST(SelectLanguage, UninstalledLocaleIsJudgedByTheVariablesInTheLibrarysOrder) {
  {
    Environment env(std::nullopt, std::nullopt, "de_XX.UTF-8");
    SelectLanguage();
    EXPECT_EQ(g_nLanguage, 1);
  }
  {
    Environment env("fr_XX.UTF-8", "de_XX.UTF-8", "en_XX.UTF-8");
    SelectLanguage();
    EXPECT_EQ(g_nLanguage, 2);
  }
  {
    Environment env(std::nullopt, "de_XX.UTF-8", "en_XX.UTF-8");
    SelectLanguage();
    EXPECT_EQ(g_nLanguage, 1);
  }
  {
    Environment env("", "", "");
    SelectLanguage();
    EXPECT_EQ(g_nLanguage, 0);
  }
  EXPECT_DOUBLE_EQ(std::atof("1.23"), 1.23);
}

}  // namespace
