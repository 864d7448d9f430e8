#pragma once
// The user-interface language and the numeric conventions of the program.

#include <string_view>

// Catalogue row in use: 0 English, 1 German, 2 French locales (English texts).
extern int g_nLanguage;

// Chooses g_nLanguage from the user's locale and makes number conversions use the
// point as decimal separator. Run once by the main window's initialisation.
void SelectLanguage();

// Reads a number the way the program reads version numbers, like atof with '.' as the
// decimal point whatever the locale: optional leading white space, sign, digits,
// optional point and digits, optional exponent, up to the first character that cannot
// continue it. No digits give 0; so do INF, NAN and hexadecimal forms, which are no
// version numbers, and a number out of the range of a double.
double ReadDecimal(std::string_view text);

// The catalogue row for a locale name as the C library reports it: POSIX names
// ("de_AT.UTF-8", "fr", a composite "LC_CTYPE=...;LC_MESSAGES=de_DE;..." name) and
// Windows names ("German_Germany.1252").
int LanguageRowForLocale(std::string_view localeName);
