#pragma once
// The user's locale for one test; restores the C locale and the language row
// afterwards.
//
// A POSIX process chooses its locale through the variables LC_ALL, LC_MESSAGES and
// LANG, which the test sets (and restores). A Windows process keeps the user's locale
// it started with (under Wine, the one that LC_ALL or LANG named when it started), so
// there the test can only run where the language it asks for is that one, and skips
// otherwise; the suite runs once per language for that.

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fakes {

class LocaleEnvironment {
 public:
  LocaleEnvironment(std::optional<std::string> lcAll, std::optional<std::string> lcMessages,
                    std::optional<std::string> lang);
  // Just LANG, the usual way a user's language is set.
  explicit LocaleEnvironment(const std::string& lang) : LocaleEnvironment(std::nullopt, std::nullopt, lang) {}
  LocaleEnvironment(const LocaleEnvironment&) = delete;
  LocaleEnvironment& operator=(const LocaleEnvironment&) = delete;
  ~LocaleEnvironment();

  // Whether the program now sees the asked-for language as the user's; when not, the
  // test is to skip with NotInEffectReason().
  bool InEffect() const;
  std::string NotInEffectReason() const;

 private:
  // The variables as they were (POSIX).
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  // The language asked for, "de" of "de_AT.UTF-8" (Windows).
  std::string language_;
};

}  // namespace fakes
