#include "app/Language.h"

#include <clocale>
#include <cstdlib>
#include <string>

namespace {

constexpr int kRowEnglish = 0;
constexpr int kRowGerman = 1;
constexpr int kRowFrench = 2;

// In a composite name the categories differ; the language of the texts is that of
// the messages category.
std::string_view MessagesPart(std::string_view name) {
  constexpr std::string_view kKey = "LC_MESSAGES=";
  const auto at = name.find(kKey);
  if (at == std::string_view::npos) return name;
  auto part = name.substr(at + kKey.size());
  return part.substr(0, part.find(';'));
}

// "de" of "de_CH.UTF-8@euro" or of "de-AT".
std::string_view LanguageCode(std::string_view name) {
  return name.substr(0, name.find_first_of("_.@-"));
}

// The name the C library would use when the user's locale is not installed here:
// the first of LC_ALL, LC_MESSAGES and LANG that is set and not empty.
std::string LocaleNameFromEnvironment() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

}  // namespace

int LanguageRowForLocale(std::string_view localeName) {
  if (localeName.find("German") != std::string_view::npos) return kRowGerman;
  if (localeName.find("French") != std::string_view::npos) return kRowFrench;
  const auto code = LanguageCode(MessagesPart(localeName));
  if (code == "de") return kRowGerman;
  if (code == "fr") return kRowFrench;
  return kRowEnglish;
}

void SelectLanguage() {
  const char* name = std::setlocale(LC_ALL, "");
  g_nLanguage = LanguageRowForLocale(name != nullptr ? std::string(name) : LocaleNameFromEnvironment());
  // Version numbers from the device and from file names are written with a point.
  std::setlocale(LC_NUMERIC, "C");
}
