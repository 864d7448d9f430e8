#include "LocaleEnvironment.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <clocale>

#include "app/Language.h"
#include "platform/win32/WideText.h"

namespace fakes {
namespace {

// "de" of "de_AT.UTF-8", of "de-AT" and of "de"; English for the C locale.
std::string LanguageOf(const std::string& name) {
  std::string language = name.substr(0, name.find_first_of("_.@-"));
  return language.empty() || language == "C" || language == "POSIX" ? "en" : language;
}

std::string UserLanguage() {
  wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
  if (::GetUserDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH) == 0) return {};
  return LanguageOf(platform::win32::WideToUtf8(name));
}

}  // namespace

LocaleEnvironment::LocaleEnvironment(std::optional<std::string> lcAll, std::optional<std::string> lcMessages,
                                     std::optional<std::string> lang) {
  // The first variable that is set and not empty names the language, as on POSIX.
  for (const std::optional<std::string>* value : {&lcAll, &lcMessages, &lang}) {
    if (*value && !(*value)->empty()) {
      language_ = LanguageOf(**value);
      break;
    }
  }
  if (language_.empty()) language_ = "en";
}

LocaleEnvironment::~LocaleEnvironment() {
  std::setlocale(LC_ALL, "C");
  g_nLanguage = 0;
}

bool LocaleEnvironment::InEffect() const {
  return UserLanguage() == language_;
}

std::string LocaleEnvironment::NotInEffectReason() const {
  return "the user's language is \"" + UserLanguage() + "\", not \"" + language_ +
         "\"; a Windows program keeps the locale it started with (under Wine: LC_ALL=...)";
}

}  // namespace fakes
