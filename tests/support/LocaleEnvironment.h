#pragma once
// Sets the locale variables for one test; restores them, the C locale and the
// language row afterwards.

#include <clocale>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/Language.h"

namespace fakes {

class LocaleEnvironment {
 public:
  LocaleEnvironment(std::optional<std::string> lcAll, std::optional<std::string> lcMessages,
                    std::optional<std::string> lang) {
    Set("LC_ALL", lcAll);
    Set("LC_MESSAGES", lcMessages);
    Set("LANG", lang);
  }
  // Just LANG, the usual way a user's language is set.
  explicit LocaleEnvironment(const std::string& lang) : LocaleEnvironment(std::nullopt, std::nullopt, lang) {}
  LocaleEnvironment(const LocaleEnvironment&) = delete;
  LocaleEnvironment& operator=(const LocaleEnvironment&) = delete;

  ~LocaleEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    std::setlocale(LC_ALL, "C");
    g_nLanguage = 0;
  }

 private:
  void Set(const std::string& name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace fakes
