#pragma once
// The user-interface language and the numeric conventions of the program.

#include <string_view>

#include "run/ProgramState.h"

// Chooses g_nLanguage from the user's locale and makes number conversions use the
// point as decimal separator. Run once by the main window's initialisation.
void SelectLanguage();

// The catalogue row for a locale name as the C library reports it: POSIX names
// ("de_AT.UTF-8", "fr", a composite "LC_CTYPE=...;LC_MESSAGES=de_DE;..." name) and
// Windows names ("German_Germany.1252").
int LanguageRowForLocale(std::string_view localeName);
