// SelectLanguage on a POSIX system: the user's locale from the locale variables, also
// when the locale they name is not installed, and the numeric conventions.

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include "LocaleEnvironment.h"
#include "app/Language.h"

namespace {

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
