/*
 * Looks up the program's texts by number in two rows of 49 strings, English and German, with the
 * French row pointing back at the English one. CatalogueText does the bounded lookup for a given
 * row; the two Text functions take the row from g_nLanguage, which SelectLanguage sets, and return
 * strings of their own. A message with a variable part, such as a file name, is given as a list of
 * entry numbers and literal pieces that Text joins, so the code that reports it need not know the
 * language.
 */
#include "app/Catalogue.h"

#include <array>

#include "run/ProgramState.h"

namespace {

using Row = std::array<std::string_view, kCatalogueEntries>;

// Row 0, and row 2 for French locales.
constexpr Row kEnglish = {
    /*  0 */ "State:",
    /*  1 */ "Power on, select COM port.",
    /*  2 */ "Programming aborted!",
    /*  3 */ "1. Select COM port",
    /*  4 */ "2. Start Firmware Programming",
    /*  5 */ "Exit",
    /*  6 */ "Abort",
    /*  7 */ "Select Port...",
    /*  8 */ "Error in the selection of the COM port.",
    /*  9 */ "Connection established.",
    /* 10 */
    "found on the choosen serial port.\n\nProgramming will start automatically after choosing the Firmware "
    "File.\nHINT:\nThe programming may takes several minutes.\nPlease do not switch off the device during programming "
    "and not exit this software.",
    /* 11 */ "Quendralovix connected",
    /* 12 */ "Connection error!",
    /* 13 */ "Choosen port is currently used by another application.\n\nIs another program accessing the COM port?",
    /* 14 */ "Error",
    /* 15 */
    "Error while initializing COM port.\n\nChoosen port is not available or currently used by another program.",
    /* 16 */ "Checking connection...",
    /* 17 */
    "No reply from Quendralovix!\n\nDid You\n1. Select the right COM port?\n2. Connected the interface cable?\n3. "
    "Connected the power supply?\n\nPlease check and retry again.",
    /* 18 */ "Opening file...",
    /* 19 */ "Error while opening file: ",
    /* 20 */ "Checking file...",
    /* 21 */ "\n\nNo programming will be processed.",
    /* 22 */ "Programming canceled.",
    /* 23 */ "Programming running...",
    /* 24 */ "Selected Firmware does not match the Quendralovix type!\n\nProgramming canceled.",
    /* 25 */ "Selected File does not have the correct extension (.bin)!\n\nProgramming canceled.",
    /* 26 */ "Selected Firmware is not compatible with the Quendralovix.\n\nProgramming canceled.",
    /* 27 */ "Connected Quendralovix type is not supported.\n\nProgramming canceled.",
    /* 28 */ "Error while opening file: ",
    /* 29 */ "Bootloader can not be started!\n\nProgramming failed.",
    /* 30 */
    "Firmware programming successfully completed.\n\nPlease restart the connected Quendralovix, by removing the power "
    "supply of the device.\n\nNYou can now exit the program.",
    /* 31 */ "Interface can not be reconnected!",
    /* 32 */ "Programming failed!\n\nError occurred during programming.\nProgramming canceled.",
    /* 33 */ "Error!\n\nThis software can not perform a Firmware downgrade.\n\nProgramming canceled.",
    /* 34 */ "Searching Quendralovix...",
    /* 35 */ "Press the \"START\"-button to program the firmware.",
    /* 36 */ "Quendralovix found.",
    /* 37 */ "Programming running...",
    /* 38 */ "Quendralovix",
    /* 39 */ "Quendralovix",
    /* 40 */ "Unknown device",
    /* 41 */ "Aborting Programming...",
    /* 42 */ "Quendralovix not found!",
    /* 43 */ "Warning",
    /* 44 */ "Firmware files selected.",
    /* 45 */ "Preparing programming...",
    /* 46 */ "Programming completed.",
    /* 47 */ "Open Firmware File: ",
    /* 48 */ "Firmware programming completed",
};

// Row 1.
constexpr Row kGerman = {
    /*  0 */ "Status:",
    /*  1 */ "Quendralovix einschalten, Schnittstelle wählen.",
    /*  2 */ "Programmierung abgebrochen!",
    /*  3 */ "1. Schnittstelle wählen: COM",
    /*  4 */ "2. Firmware-Programmierung starten",
    /*  5 */ "Ende",
    /*  6 */ "Abbruch",
    /*  7 */ "Wähle Port...",
    /*  8 */ "Fehler bei der Auswahl des COM-Ports.",
    /*  9 */ "Verbindung hergestellt.",
    /* 10 */
    "wurde an dem von Ihnen gewählten Anschluss gefunden.\n\nDie Programmierung startet nach Auswahl der "
    "Firmware-Datei\nautomatisch.\n\nHINWEIS:\nDie Programmierung kann einige Minuten dauern.\nBitte schalten Sie das "
    "Gerät während der Programmierung nicht aus und beenden Sie nicht diese Software.",
    /* 11 */ "Quendralovix verbunden",
    /* 12 */ "Verbindungsfehler!",
    /* 13 */ "Schnittstelle wird momentan von einem anderen Programm genutzt!",
    /* 14 */ "Fehler",
    /* 15 */ "Fehler beim Initialisieren der Schnittstelle.\n\nGewählte Schnittstelle ist belegt oder nicht vorhanden.",
    /* 16 */ "Verbindung prüfen...",
    /* 17 */
    "Quendralovix antwortet nicht!\n\nHaben Sie\n1. Die richtige Schnittstelle gewählt?\n2. Das Schnittstellenkabel "
    "angeschlossen?\n3. Die Spannungsversorgung angeschlossen?\n\nVorgang abgebrochen, bitte erneut versuchen.",
    /* 18 */ "Datei öffnen...",
    /* 19 */ "Datei nicht gefunden!\n\nFehler beim Öffnen der Firmware-Datei: ",
    /* 20 */ "Datei prüfen...",
    /* 21 */ "\n\nProgrammierung wird nicht durchgeführt.",
    /* 22 */ "Programmierung abgebrochen.",
    /* 23 */ "Programmierung läuft...",
    /* 24 */ "Ausgewählte Firmware stimmt nicht mit dem Quendralovix Typ überein!\n\nProgrammierung abgebrochen.",
    /* 25 */ "Ausgewählte Datei hat nicht die richtige Erweiterung (.bin)!\n\nProgrammierung abgebrochen.",
    /* 26 */ "Ausgewählte Firmware ist nicht mit dem Quendralovix kompatibel!\n\nProgrammierung abgebrochen.",
    /* 27 */ "Angeschlossener Quendralovix Typ wird noch nicht unterstützt!\n\nProgrammierung abgebrochen.",
    /* 28 */ "Fehler beim Öffnen der Firmware-Datei: ",
    /* 29 */ "Bootloader kann nicht gestartet werden!\n\nProgrammierung fehlgeschlagen.",
    /* 30 */
    "Firmware-Programmierung erfolgreich beendet.\n\nBitte starten Sie den angeschlossenen Quendralovix neu, indem Sie "
    "die Spannungsversorgung des Gerätes entfernen.\n\nSie können das Programm jetzt beenden.",
    /* 31 */ "Schnittstelle kann nicht erneut geöffnet werden!",
    /* 32 */
    "Programmierung fehlgeschlagen!\n\nEs ist ein Fehler bei der Programmierung aufgetreten.\nProgrammierung "
    "abgebrochen.",
    /* 33 */ "Fehler!\n\nMit dieser Software ist kein Downgrade der Firmware möglich.\n\nProgrammierung abgebrochen.",
    /* 34 */ "Quendralovix wird gesucht...",
    /* 35 */ "Programmierung mit \"START\"-Taste beginnen.",
    /* 36 */ "Quendralovix gefunden.",
    /* 37 */ "Programmierung läuft...",
    /* 38 */ "Quendralovix",
    /* 39 */ "Quendralovix",
    /* 40 */ "Unbekanntes Gerät",
    /* 41 */ "Programmierung abbrechen...",
    /* 42 */ "Kein Quendralovix gefunden!",
    /* 43 */ "Warnung",
    /* 44 */ "Firmware Dateien gefunden.",
    /* 45 */ "Programmierung wird vorbereitet...",
    /* 46 */ "Programmierung fertig.",
    /* 47 */ "Firmware Datei öffnen: ",
    /* 48 */ "Firmware-Programmierung erfolgreich beendet",
};

// Row 2 serves French locales with the English texts.
constexpr std::array<const Row*, kCatalogueRows> kRows = {&kEnglish, &kGerman, &kEnglish};

}  // namespace

// The strings live in constant tables, so the view stays valid after the call. An entry number
// means the same message in each row: 5 is Exit in row 0, Ende in row 1 and Exit again in row 2. A
// new message therefore needs the same place in both arrays, and kCatalogueEntries has to grow
// with it.
std::string_view CatalogueText(int row, int entry) {
  // Must come before the lookup, because std::array does not check an index and a negative number
  // would turn into a huge one in the cast to size_t. Rows 0 to 2 and entries 0 to 48 pass; row 3,
  // entry 49 and -1 give an empty view.
  if (row < 0 || row >= kCatalogueRows || entry < 0 || entry >= kCatalogueEntries) return {};
  // kRows holds pointers, so the first index finds a row, the star follows it and the second index
  // picks the text. For row 2, entry 6 the pointer is that of kEnglish and the result is Abort.
  return (*kRows[static_cast<std::size_t>(row)])[static_cast<std::size_t>(entry)];
}

// Copies the view into a string, a conversion that has to be written out in C++. If g_nLanguage
// holds no valid row or the entry number is out of range, the result is empty and no error is
// raised.
std::string Text(int entry) {
  return std::string(CatalogueText(g_nLanguage, entry));
}

// Joins the parts in their order with nothing between them, so spaces and line breaks have to be
// in the parts themselves. Entry 19, the literal x.bin and entry 21 give, in English, "Error while
// opening file: x.bin", two line breaks and "No programming will be processed." An empty list
// gives an empty string.
std::string Text(const TextParts& parts) {
  std::string text;
  for (const TextPart& part : parts) {
    // get_if returns null when the part holds something else, which makes it test and access in
    // one.
    if (const auto* entry = std::get_if<TextEntry>(&part)) {
      text += CatalogueText(g_nLanguage, *entry);
    } else {
      // What is not an entry has to be a string here: std::get throws std::bad_variant_access
      // otherwise, so a further kind of part would need a branch of its own before this one.
      text += std::get<std::string>(part);
    }
  }
  return text;
}
