// SelectLanguage under the Windows C runtime, whose locale names spell the language
// out ("German_Germany.1252"). A Windows program keeps the user's locale it started
// with, so each case runs in the run of the suite for its language (under Wine:
// LC_ALL=de_DE.UTF-8 and so on, see tests/CMakeLists.txt) and skips in the others.

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include "LocaleEnvironment.h"
#include "app/Language.h"

namespace {

struct UserLocaleCase {
  const char* locale;
  int row;
  const char* runtimeName;  // the language as the C runtime's locale name spells it
};

void PrintTo(const UserLocaleCase& c, std::ostream* os) {
  *os << c.locale;
}

class SelectLanguageUnderTheUserLocale : public testing::TestWithParam<UserLocaleCase> {};

TEST_P(SelectLanguageUnderTheUserLocale, ChoosesTheRowAndKeepsThePointForNumbers) {
  const fakes::LocaleEnvironment env(GetParam().locale);
  if (!env.InEffect()) GTEST_SKIP() << env.NotInEffectReason();

  SelectLanguage();
  EXPECT_EQ(g_nLanguage, GetParam().row);
  // Character handling stays at the user's locale; numbers use the point.
  const std::string characters = std::setlocale(LC_CTYPE, nullptr);
  EXPECT_NE(characters.find(GetParam().runtimeName), std::string::npos) << "LC_CTYPE is " << characters;
  EXPECT_STREQ(std::localeconv()->decimal_point, ".");
  EXPECT_DOUBLE_EQ(std::atof("1.23"), 1.23);
}

INSTANTIATE_TEST_SUITE_P(Languages, SelectLanguageUnderTheUserLocale,
                         testing::Values(UserLocaleCase{"de_DE.UTF-8", 1, "German"},
                                         UserLocaleCase{"fr_FR.UTF-8", 2, "French"},
                                         UserLocaleCase{"en_US.UTF-8", 0, "English"}),
                         [](const auto& c) { return std::string(c.param.locale).substr(0, 2); });

// A run of the suite for one language must really have that language, or its cases
// would all skip unnoticed.
TEST(UserLocaleRun, HasTheLanguageItWasStartedFor) {
  const char* locale = std::getenv("KORVANE_USER_LOCALE_RUN");
  if (locale == nullptr) GTEST_SKIP() << "not one of the runs per language";
  const fakes::LocaleEnvironment env(locale);
  EXPECT_TRUE(env.InEffect()) << env.NotInEffectReason();
}

}  // namespace
