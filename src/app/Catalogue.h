#pragma once
// The text catalogue: every text that differs between languages, three rows of 49
// entries. Row 0 English, row 1 German, row 2 (French locales) English again.

#include <string>
#include <string_view>

#include "run/RunView.h"
#include "run/TextEntry.h"

inline constexpr int kCatalogueRows = 3;
inline constexpr int kCatalogueEntries = 49;

// The text of an entry in a row, UTF-8, with '\n' line breaks; empty outside the table.
std::string_view CatalogueText(int row, int entry);

// The text of an entry in the row of the user's language (g_nLanguage).
std::string Text(int entry);

// A text of entries and literal pieces, put together in the row of the user's language.
std::string Text(const TextParts& parts);
