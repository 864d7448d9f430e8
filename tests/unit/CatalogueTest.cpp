// The text catalogue: shape, and the entries where a slip would hide.

#include <gtest/gtest.h>

#include "app/Catalogue.h"
#include "app/Language.h"

namespace {

constexpr int kEnglish = 0;
constexpr int kGerman = 1;
constexpr int kFrench = 2;

TEST(Catalogue, HasThreeRowsOf49TextsAndNothingOutside) {
  for (int row = 0; row < kCatalogueRows; ++row) {
    for (int entry = 0; entry < kCatalogueEntries; ++entry) {
      EXPECT_FALSE(CatalogueText(row, entry).empty()) << "row " << row << " entry " << entry;
    }
  }
  EXPECT_TRUE(CatalogueText(0, 49).empty());
  EXPECT_TRUE(CatalogueText(3, 0).empty());
  EXPECT_TRUE(CatalogueText(-1, 0).empty());
}

TEST(Catalogue, FrenchRowIsTheEnglishRow) {
  for (int entry = 0; entry < kCatalogueEntries; ++entry) {
    EXPECT_EQ(CatalogueText(kFrench, entry), CatalogueText(kEnglish, entry)) << "entry " << entry;
  }
}

TEST(Catalogue, DeviceNameReadsTheSameForBootloaderAndApplication) {
  for (int row = 0; row < kCatalogueRows; ++row) {
    EXPECT_EQ(CatalogueText(row, 38), "Quendralovix");
    EXPECT_EQ(CatalogueText(row, 39), "Quendralovix");
  }
}

struct Sample {
  int row;
  int entry;
  std::string_view text;
};

// Umlauts, quotes, line breaks, trailing blanks and the texts' own typos.
const Sample kSamples[] = {
    {kGerman, 1, "Quendralovix einschalten, Schnittstelle w\xC3\xA4hlen."},
    {kGerman, 3, "1. Schnittstelle w\xC3\xA4hlen: COM"},
    {kGerman, 18,
     "Datei \xC3\xB6"
     "ffnen..."},
    {kGerman, 19,
     "Datei nicht gefunden!\n\nFehler beim \xC3\x96"
     "ffnen der Firmware-Datei: "},
    {kGerman, 24,
     "Ausgew\xC3\xA4hlte Firmware stimmt nicht mit dem Quendralovix Typ \xC3\xBC"
     "berein!\n\nProgrammierung abgebrochen."},
    {kGerman, 30,
     "Firmware-Programmierung erfolgreich beendet.\n\nBitte starten Sie den angeschlossenen Quendralovix neu, "
     "indem Sie die Spannungsversorgung des Ger\xC3\xA4tes entfernen.\n\nSie k\xC3\xB6nnen das Programm jetzt "
     "beenden."},
    {kGerman, 40, "Unbekanntes Ger\xC3\xA4t"},
    {kEnglish, 10,
     "found on the choosen serial port.\n\nProgramming will start automatically after choosing the Firmware "
     "File.\nHINT:\nThe programming may takes several minutes.\nPlease do not switch off the device during "
     "programming and not exit this software."},
    {kEnglish, 13,
     "Choosen port is currently used by another application.\n\nIs another program accessing the COM port?"},
    {kEnglish, 19, "Error while opening file: "},
    {kEnglish, 21, "\n\nNo programming will be processed."},
    {kEnglish, 30,
     "Firmware programming successfully completed.\n\nPlease restart the connected Quendralovix, by removing "
     "the power supply of the device.\n\nNYou can now exit the program."},
    {kEnglish, 35, "Press the \"START\"-button to program the firmware."},
    {kGerman, 35, "Programmierung mit \"START\"-Taste beginnen."},
    {kEnglish, 47, "Open Firmware File: "},
    {kGerman, 47,
     "Firmware Datei \xC3\xB6"
     "ffnen: "},
    {kEnglish, 5, "Exit"},
    {kGerman, 5, "Ende"},
};

TEST(Catalogue, TextsAreExactlyAsWritten) {
  for (const auto& s : kSamples) {
    EXPECT_EQ(CatalogueText(s.row, s.entry), s.text) << "row " << s.row << " entry " << s.entry;
  }
}

TEST(Catalogue, StatusLineTextsAreOneLineAndNoTextHasACarriageReturn) {
  const int statusLineEntries[] = {0, 1, 9, 12, 16, 18, 20, 22, 34, 36, 37, 41, 44, 45, 46, 48};
  for (int row = 0; row < kCatalogueRows; ++row) {
    for (int entry : statusLineEntries) {
      EXPECT_EQ(CatalogueText(row, entry).find('\n'), std::string_view::npos) << "row " << row << " entry " << entry;
    }
    for (int entry = 0; entry < kCatalogueEntries; ++entry) {
      EXPECT_EQ(CatalogueText(row, entry).find('\r'), std::string_view::npos) << "row " << row << " entry " << entry;
    }
  }
}

TEST(Catalogue, TextFollowsTheLanguageRow) {
  const int saved = g_nLanguage;
  g_nLanguage = kGerman;
  EXPECT_EQ(Text(0), "Status:");
  g_nLanguage = kFrench;
  EXPECT_EQ(Text(0), "State:");
  g_nLanguage = saved;
}

}  // namespace
