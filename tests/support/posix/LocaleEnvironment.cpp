/*
 * Sets or unsets three locale variables for a test and puts them back on destruction, together
 * with the C locale and language 0.
 */
#include "LocaleEnvironment.h"

#include <clocale>
#include <cstdlib>

#include "app/Language.h"

namespace fakes {
namespace {

void SetVariable(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name.c_str());
  }
}

}  // namespace

LocaleEnvironment::LocaleEnvironment(std::optional<std::string> lcAll, std::optional<std::string> lcMessages,
                                     std::optional<std::string> lang) {
  const std::pair<const char*, std::optional<std::string>*> variables[] = {
      {"LC_ALL", &lcAll}, {"LC_MESSAGES", &lcMessages}, {"LANG", &lang}};
  for (const auto& [name, value] : variables) {
    const char* old = std::getenv(name);
    // The value is copied because a later setenv may invalidate the pointer from getenv. An empty
    // optional records that the variable was unset, so the destructor unsets it again instead of
    // leaving it empty.
    saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
    SetVariable(name, *value);
  }
}

LocaleEnvironment::~LocaleEnvironment() {
  for (const auto& [name, value] : saved_) SetVariable(name, value);
  std::setlocale(LC_ALL, "C");
  g_nLanguage = 0;
}

bool LocaleEnvironment::InEffect() const {
  return true;
}

std::string LocaleEnvironment::NotInEffectReason() const {
  return {};
}

}  // namespace fakes
