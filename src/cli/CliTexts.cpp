/*
 * Gives the command line its wording in English and German, from one table that holds both texts
 * of a message side by side. A caller names a message by its CliText value; Say walks the table to
 * it and picks the side by g_nLanguage, the same number that selects a row in the text catalogue.
 * The second Say builds on the first and puts a value in the place of %1, and UsageError uses the
 * first to add the hint at --help. The language is read at each call, so it has to be set before a
 * text is asked for.
 */
#include "cli/CliTexts.h"

#include <array>

#include "run/ProgramState.h"

namespace cli {
namespace {

// Has to stay equal to the German row that LanguageRowForLocale returns, since nothing ties the
// two constants together at compile time. With 1, a locale such as de_AT.UTF-8 leads to the German
// texts; 0 for English and 2 for French both miss it and get English.
constexpr int kRowGerman = 1;

// One message with its two wordings, filled by position: key, English, German. The texts are
// views, so an entry owns none of them and the strings behind it have to live as long as the
// table, which string literals do. Swapping the two texts would still compile, as both have the
// same type, and would show users the wrong language.
struct Entry {
  // The search key. The table is searched for this value and not indexed by it, so the order of
  // the entries is free and need not follow the enumeration. If two entries had the same key, only
  // the earlier one would be found.
  CliText text;
  // Serves everyone whose language is not German, French locales included, just as row 2 of the
  // catalogue repeats the English texts. There is no fallback from one text to the other, so an
  // entry needs both.
  std::string_view english;
  // Umlauts take two bytes in UTF-8, so the size of a view can be larger than the number of
  // characters on screen: Übertragen has 10 letters and 11 bytes. Code that pads texts to a column
  // width has to count characters and not bytes.
  std::string_view german;
};

// Neighbouring literals are joined by the compiler, so the comma after the last English piece is
// what separates the languages; without it the German would run on behind the English and the
// german member would stay empty. Four messages carry %1 and need the Say with a value:
// kVerifyWait, kVerified, kNotRunningVersion and kNotRunningSilent. The usage repeats facts that
// are set elsewhere, such as the exit numbers and the default wait of 180 seconds, which
// ParseOptions takes from line::kDefaultVerifyWaitS, so a change there has to be carried into both
// languages here.
constexpr std::array kTexts = {
    Entry{CliText::kUsage,
          "Usage: korvane-cli --port PORT [--port PORT ...] --file FILE\n"
          "                   [--check | --verify [--verify-wait SECONDS]] [--journal JOURNAL]\n"
          "                   [--json] [--log LOG]\n"
          "       korvane-cli --watch --port PORT [--port PORT ...] --file FILE [--force]\n"
          "                   [--verify-wait SECONDS] [--journal JOURNAL] [--json] [--log LOG]\n"
          "       korvane-cli --list\n"
          "\n"
          "Writes new firmware into a Quendralovix on a serial port, as the Quendralovix Korvane\n"
          "window does: identifies the device, checks the file (name, extension, content, no\n"
          "downgrade), switches the device into its bootloader and sends the image by YMODEM.\n"
          "With several ports every device is programmed at once with the same file, each in a\n"
          "run of its own, and a summary table follows.\n"
          "\n"
          "  --port PORT   the device's port: a COM name from --list (COM3), a device path\n"
          "                (/dev/ttyUSB0) or a port on another machine, behind an RFC 2217\n"
          "                server (rfc2217://HOST:PORT) or a raw TCP port (socket://HOST:PORT);\n"
          "                once for each device\n"
          "  --file FILE   the firmware image (*_Quendralovix_*.bin)\n"
          "  --check       identifies the device and checks the file, then stops: nothing else\n"
          "                is sent, and the verdict tells whether the device would be programmed\n"
          "  --verify      after the upload, waits until the restarted device answers from its\n"
          "                application with the image's version (status 9 when it does not)\n"
          "  --verify-wait SECONDS\n"
          "                how long --verify and --watch wait for that answer (default 180)\n"
          "  --watch       a production line: each port is a slot that waits for a device,\n"
          "                programs and verifies it, waits until it has been taken off, and\n"
          "                so on for the next one, until Ctrl-C\n"
          "  --force       with --watch: also programs a device that already runs the image's\n"
          "                version\n"
          "  --journal JOURNAL\n"
          "                appends a record of every unit to JOURNAL: CSV for a name ending in\n"
          "                .csv, JSON lines otherwise (the fields are in the manual page)\n"
          "  --json        one JSON object per line on standard output for every event\n"
          "                (the schema is in the manual page and the README)\n"
          "  --log LOG     a trace of every byte each way and of the program's decisions, for\n"
          "                support; with several ports one file per port, the port's name\n"
          "                before the extension (LOG run.log: run-COM3.log, run-dev_ttyUSB0.log)\n"
          "  --list        lists the serial ports with their COM names, paths and USB products\n"
          "  --help        shows this text\n"
          "\n"
          "Exit status:\n"
          "    0  the firmware was written (and runs, with --verify and --watch; with --check:\n"
          "       the device would be programmed)\n"
          "    1  the programming could not be started\n"
          "    2  wrong usage\n"
          "    3  the port cannot be used (unknown, in use, not available, lost)\n"
          "    4  no Quendralovix answered on the port\n"
          "    5  the file was refused (with --verify and --watch also a name without a version)\n"
          "    6  the bootloader could not be started\n"
          "    7  the transfer failed\n"
          "    8  the run on a port ended without a result (it crashed or hung)\n"
          "    9  the firmware was written, but the device does not run it\n"
          "   10  the journal cannot be written\n"
          "  130  interrupted (Ctrl-C, SIGTERM, SIGHUP)\n"
          "With several ports: 0 when every device was written; 130 when interrupted before\n"
          "that; otherwise the status of the first port, in the order given, that was not\n"
          "written. With --watch: 0 when no unit failed, otherwise the status of the first unit\n"
          "that failed (an attempt cut off by Ctrl-C counts as failed, with 130). A journal\n"
          "that could not be written makes it 10 in every case.\n",
          "Aufruf: korvane-cli --port SCHNITTSTELLE [--port SCHNITTSTELLE ...] --file DATEI\n"
          "                    [--check | --verify [--verify-wait SEKUNDEN]] [--journal JOURNAL]\n"
          "                    [--json] [--log PROTOKOLL]\n"
          "        korvane-cli --watch --port SCHNITTSTELLE [--port SCHNITTSTELLE ...]\n"
          "                    --file DATEI [--force] [--verify-wait SEKUNDEN] [--journal JOURNAL]\n"
          "                    [--json] [--log PROTOKOLL]\n"
          "        korvane-cli --list\n"
          "\n"
          "Schreibt neue Firmware in einen Quendralovix an einer seriellen Schnittstelle, wie es\n"
          "das Fenster von Quendralovix Korvane tut: erkennt das Gerät, prüft die Datei (Name,\n"
          "Erweiterung, Inhalt, kein Downgrade), schaltet das Gerät in seinen Bootloader und\n"
          "sendet das Abbild per YMODEM. Mit mehreren Schnittstellen werden alle Geräte zugleich\n"
          "mit derselben Datei programmiert, jedes in einem eigenen Lauf, und eine Übersicht\n"
          "folgt.\n"
          "\n"
          "  --port SCHNITTSTELLE  die Schnittstelle des Geräts: ein COM-Name aus --list (COM3),\n"
          "                        ein Gerätepfad (/dev/ttyUSB0) oder eine Schnittstelle auf einem\n"
          "                        anderen Rechner, hinter einem RFC-2217-Server\n"
          "                        (rfc2217://HOST:PORT) oder ein reiner TCP-Port\n"
          "                        (socket://HOST:PORT); einmal je Gerät\n"
          "  --file DATEI          das Firmware-Abbild (*_Quendralovix_*.bin)\n"
          "  --check               erkennt das Gerät und prüft die Datei, dann hält es an: sonst\n"
          "                        wird nichts gesendet, und das Ergebnis sagt, ob das Gerät\n"
          "                        programmiert würde\n"
          "  --verify              wartet nach der Übertragung, bis das neu gestartete Gerät aus\n"
          "                        seiner Anwendung mit der Version des Abbilds antwortet\n"
          "                        (Rückgabewert 9, wenn nicht)\n"
          "  --verify-wait SEKUNDEN\n"
          "                        wie lange --verify und --watch auf diese Antwort warten\n"
          "                        (Vorgabe 180)\n"
          "  --watch               eine Fertigungslinie: jede Schnittstelle ist ein Platz, der auf\n"
          "                        ein Gerät wartet, es programmiert und prüft, wartet, bis es\n"
          "                        abgenommen ist, und so fort für das nächste, bis Strg+C\n"
          "  --force               mit --watch: programmiert auch ein Gerät, das die Version des\n"
          "                        Abbilds schon ausführt\n"
          "  --journal JOURNAL     hängt für jede Einheit einen Eintrag an JOURNAL an: CSV für\n"
          "                        einen Namen auf .csv, sonst JSON-Zeilen (die Felder stehen in\n"
          "                        der Handbuchseite)\n"
          "  --json                ein JSON-Objekt je Zeile auf der Standardausgabe für jedes\n"
          "                        Ereignis (das Schema steht in der Handbuchseite und im README)\n"
          "  --log PROTOKOLL       ein Mitschnitt jedes Bytes in beide Richtungen und der\n"
          "                        Entscheidungen des Programms, für den Support; mit mehreren\n"
          "                        Schnittstellen eine Datei je Schnittstelle, ihr Name vor der\n"
          "                        Erweiterung (run.log: run-COM3.log, run-dev_ttyUSB0.log)\n"
          "  --list                listet die seriellen Schnittstellen mit COM-Namen, Pfaden und\n"
          "                        USB-Produkten\n"
          "  --help                zeigt diesen Text\n"
          "\n"
          "Rückgabewert:\n"
          "    0  die Firmware wurde geschrieben (und läuft, mit --verify und --watch; mit\n"
          "       --check: das Gerät würde programmiert)\n"
          "    1  die Programmierung konnte nicht gestartet werden\n"
          "    2  falscher Aufruf\n"
          "    3  die Schnittstelle ist nicht nutzbar (unbekannt, belegt, nicht verfügbar, verloren)\n"
          "    4  an der Schnittstelle hat kein Quendralovix geantwortet\n"
          "    5  die Datei wurde abgelehnt (mit --verify und --watch auch ein Name ohne Version)\n"
          "    6  der Bootloader konnte nicht gestartet werden\n"
          "    7  die Übertragung ist fehlgeschlagen\n"
          "    8  der Lauf an einer Schnittstelle endete ohne Ergebnis (abgestürzt oder hängen\n"
          "       geblieben)\n"
          "    9  die Firmware wurde geschrieben, aber das Gerät führt sie nicht aus\n"
          "   10  das Journal kann nicht geschrieben werden\n"
          "  130  abgebrochen (Strg+C, SIGTERM, SIGHUP)\n"
          "Mit mehreren Schnittstellen: 0, wenn jedes Gerät geschrieben wurde; 130, wenn vorher\n"
          "abgebrochen wurde; sonst der Wert der ersten Schnittstelle in der angegebenen\n"
          "Reihenfolge, die nicht geschrieben wurde. Mit --watch: 0, wenn keine Einheit\n"
          "fehlschlug, sonst der Wert der ersten, die fehlschlug (ein durch Strg+C\n"
          "abgebrochener Versuch zählt als fehlgeschlagen, mit 130). Ein Journal, das nicht\n"
          "geschrieben werden konnte, macht ihn in jedem Fall zu 10.\n"},
    Entry{CliText::kSeeHelp, "Run korvane-cli --help for how to use it.",
          "Mit korvane-cli --help erfahren Sie, wie es aufgerufen wird."},
    Entry{CliText::kNoPorts, "No serial ports found.", "Keine seriellen Schnittstellen gefunden."},
    Entry{CliText::kTransferred, "Transferred", "Übertragen"},
    Entry{CliText::kBytes, "bytes", "Bytes"},
    Entry{CliText::kLeft, "left", "verbleibend"},
    Entry{CliText::kInterrupted, "Interrupted.", "Abgebrochen."},
    Entry{CliText::kUnchanged, "The device was not changed.", "Das Gerät wurde nicht verändert."},
    Entry{CliText::kMaybeBootloader,
          "The device may have restarted into its bootloader; its firmware was not changed. Switch it off "
          "and on to start its application, or run korvane-cli again.",
          "Das Gerät ist möglicherweise schon in seinen Bootloader gewechselt; seine Firmware wurde nicht "
          "verändert. Schalten Sie es aus und wieder ein, um seine Anwendung zu starten, oder rufen Sie "
          "korvane-cli erneut auf."},
    Entry{CliText::kInBootloader, "The device is in its bootloader; its firmware was not changed.",
          "Das Gerät ist in seinem Bootloader; seine Firmware wurde nicht verändert."},
    Entry{CliText::kIncomplete,
          "The transfer was cut off: the device is in its bootloader and its firmware is incomplete. Run "
          "korvane-cli again before the device is used.",
          "Die Übertragung wurde unterbrochen: Das Gerät ist in seinem Bootloader und seine Firmware ist "
          "unvollständig. Rufen Sie korvane-cli erneut auf, bevor das Gerät benutzt wird."},
    Entry{CliText::kWritten, "The firmware was written.", "Die Firmware wurde geschrieben."},
    Entry{CliText::kUnknownPort,
          "The port must be a COM name from --list (COM3), a device path (/dev/...) or a remote port "
          "(rfc2217://HOST:PORT, socket://HOST:PORT).",
          "Die Schnittstelle muss ein COM-Name aus --list (COM3), ein Gerätepfad (/dev/...) oder eine entfernte "
          "Schnittstelle (rfc2217://HOST:PORT, socket://HOST:PORT) sein."},
    Entry{CliText::kBadRemotePort,
          "A remote port is named rfc2217://HOST:PORT or socket://HOST:PORT: HOST a host name, an IPv4 address "
          "or an IPv6 address in brackets, PORT a number from 1 to 65535.",
          "Eine entfernte Schnittstelle heißt rfc2217://HOST:PORT oder socket://HOST:PORT: HOST ein Rechnername, "
          "eine IPv4-Adresse oder eine IPv6-Adresse in eckigen Klammern, PORT eine Zahl von 1 bis 65535."},
    Entry{CliText::kLogUnwritable, "The log cannot be written:", "Das Protokoll kann nicht geschrieben werden:"},
    Entry{CliText::kLogIncomplete, "The log is incomplete:", "Das Protokoll ist unvollständig:"},
    Entry{CliText::kJournalUnwritable, "The journal cannot be written:", "Das Journal kann nicht geschrieben werden:"},
    Entry{CliText::kNoFurtherUnit, "No slot starts another unit.", "Kein Platz beginnt eine weitere Einheit."},
    Entry{CliText::kNoImageVersion,
          "The image's name carries no version (as x_Quendralovix_FIRMWARE_V1P05.bin carries 1.05), so the "
          "device cannot be checked for it: --verify and --watch need one.",
          "Der Name des Abbilds trägt keine Version (wie x_Quendralovix_FIRMWARE_V1P05.bin die 1.05), also kann "
          "das Gerät nicht darauf geprüft werden: --verify und --watch brauchen eine."},
    Entry{CliText::kVerifyWait,
          "Restart the device by removing its power supply. Waiting up to %1 s for it to run the new firmware...",
          "Starten Sie das Gerät neu, indem Sie es von der Stromversorgung trennen. Es wird bis zu %1 s gewartet, "
          "bis es die neue Firmware ausführt..."},
    Entry{CliText::kVerified, "The device runs the new firmware, version %1.",
          "Das Gerät führt die neue Firmware aus, Version %1."},
    Entry{CliText::kNotRunningVersion,
          "The firmware was written, but the device does not run it: its application answers with version %1.",
          "Die Firmware wurde geschrieben, aber das Gerät führt sie nicht aus: seine Anwendung meldet Version %1."},
    Entry{CliText::kNotRunningSilent,
          "The firmware was written, but the device does not run it: its application did not answer within %1 s.",
          "Die Firmware wurde geschrieben, aber das Gerät führt sie nicht aus: seine Anwendung hat nicht innerhalb "
          "von %1 s geantwortet."},
    Entry{CliText::kDeviceHead, "Device:", "Gerät:"},
    Entry{CliText::kNoDeviceAnswered, "none answered", "keines hat geantwortet"},
    Entry{CliText::kImageHead, "Image:", "Abbild:"},
    Entry{CliText::kVersionWord, "version", "Version"},
    Entry{CliText::kNoVersionInName, "its name carries no version", "sein Name trägt keine Version"},
    Entry{CliText::kWouldProgram, "Verdict: it would be programmed.", "Ergebnis: Es würde programmiert."},
    Entry{CliText::kWouldNotProgram, "Verdict: it would not be programmed:", "Ergebnis: Es würde nicht programmiert:"},
    Entry{CliText::kOutcomeWritten, "the firmware was written", "die Firmware wurde geschrieben"},
    Entry{CliText::kOutcomeNotStarted, "the programming could not be started",
          "die Programmierung konnte nicht gestartet werden"},
    Entry{CliText::kOutcomeUsage, "wrong usage", "falscher Aufruf"},
    Entry{CliText::kOutcomePort, "the port cannot be used", "die Schnittstelle ist nicht nutzbar"},
    Entry{CliText::kOutcomeDeviceNotFound, "no Quendralovix answered", "kein Quendralovix hat geantwortet"},
    Entry{CliText::kOutcomeFileRefused, "the file was refused", "die Datei wurde abgelehnt"},
    Entry{CliText::kOutcomeBootloader, "the bootloader could not be started",
          "der Bootloader konnte nicht gestartet werden"},
    Entry{CliText::kOutcomeTransfer, "the transfer failed", "die Übertragung ist fehlgeschlagen"},
    Entry{CliText::kOutcomeNoResult, "no result (crashed or hung)", "kein Ergebnis (abgestürzt oder hängen geblieben)"},
    Entry{CliText::kOutcomeNotRunning, "the firmware was written, but the device does not run it",
          "die Firmware wurde geschrieben, aber das Gerät führt sie nicht aus"},
    Entry{CliText::kOutcomeJournal, "the journal cannot be written", "das Journal kann nicht geschrieben werden"},
    Entry{CliText::kOutcomeInterrupted, "interrupted", "abgebrochen"},
    Entry{CliText::kOutcomeVerified, "the device runs the new firmware", "das Gerät führt die neue Firmware aus"},
    Entry{CliText::kOutcomeChecked, "it would be programmed", "es würde programmiert"},
    Entry{CliText::kOutcomeAlreadyCurrent, "it already runs the image's version",
          "es führt die Version des Abbilds schon aus"},
    Entry{CliText::kCrashed,
          "The run on this port ended without a result:", "Der Lauf an dieser Schnittstelle endete ohne Ergebnis:"},
    Entry{CliText::kHung, "The run on this port was stopped: nothing was heard from it for",
          "Der Lauf an dieser Schnittstelle wurde beendet: nichts mehr von ihm seit"},
    Entry{CliText::kApplication, "application", "Anwendung"},
    Entry{CliText::kBootloader, "bootloader", "Bootloader"},
    Entry{CliText::kColumnPort, "Port", "Schnittstelle"},
    Entry{CliText::kColumnBefore, "Before", "Vorher"},
    Entry{CliText::kColumnOutcome, "Outcome", "Ergebnis"},
    Entry{CliText::kColumnBytes, "Bytes", "Bytes"},
    Entry{CliText::kColumnTime, "Time", "Zeit"},
    Entry{CliText::kColumnRate, "Rate", "Rate"},
    Entry{CliText::kUnit, "unit", "Einheit"},
    Entry{CliText::kSlotWaiting, "waiting for a device", "wartet auf ein Gerät"},
    Entry{CliText::kSlotUnusable, "port unusable:", "Schnittstelle nicht nutzbar:"},
    Entry{CliText::kSlotVerifying, "verifying: waiting for the new firmware to answer",
          "Prüfung: wartet auf die Antwort der neuen Firmware"},
    Entry{CliText::kSlotDone, "done: take it off", "fertig: abnehmen"},
    Entry{CliText::kSlotFailed, "failed: take it off", "fehlgeschlagen: abnehmen"},
    Entry{CliText::kSlotAlreadyCurrent, "already current: take it off", "bereits aktuell: abnehmen"},
    Entry{CliText::kSlotInterrupted, "interrupted", "abgebrochen"},
    Entry{CliText::kColumnUnits, "Units", "Einheiten"},
    Entry{CliText::kColumnVerified, "Verified", "Verifiziert"},
    Entry{CliText::kColumnFailed, "Failed", "Fehlgeschlagen"},
    Entry{CliText::kColumnAlreadyCurrent, "Already current", "Bereits aktuell"},
    Entry{CliText::kColumnFirstFailure, "First failure", "Erster Fehler"},
};

}  // namespace

// Puts together the whole message for a wrong command line: the program's name, the reason and, on
// a second line, the hint at --help. The reason goes in as it came; ParseOptions writes its
// reasons in English, so with one of those a German user gets an English first line and a German
// second one. The error "--list takes no other option" gives "korvane-cli: --list takes no other
// option" and below it "Run korvane-cli --help for how to use it."
std::string UsageError(const std::string& error) {
  // The hint has to become a std::string first, because C++17 has no + for a string and a
  // string_view. Both line breaks come from here: the entry ends without one, and error should not
  // bring one either, or an empty line would stand between reason and hint.
  return "korvane-cli: " + error + "\n" + std::string(Say(CliText::kSeeHelp)) + "\n";
}

// For messages with a gap: fetches the text in the user's language and fills value in. The marker
// stands inside the sentence because the languages place the value differently. With 180,
// kNotRunningSilent ends in "within 180 s." in English, while in German the verb still follows:
// "von 180 s geantwortet." The unit belongs to the text, so value is the bare number.
std::string Say(CliText text, std::string_view value) {
  // A copy is needed because the view shows constant text that must not be written to; the table
  // keeps its %1 for the next call.
  std::string said(Say(text));
  // The 2 is the length of the marker; value may be shorter or longer, as replace moves the rest
  // of the text. kVerified with 1.05 becomes "The device runs the new firmware, version 1.05."
  // Only the first marker is filled, which is enough as no entry has two, and the inserted value
  // is not searched again, so a %1 inside it would stay.
  if (const std::size_t at = said.find("%1"); at != std::string::npos) said.replace(at, 2, value);
  // A text without the marker comes back as it stands in the table, and value is dropped without a
  // sign. kImageHead gives just "Image:", so what follows such a colon has to be joined by the
  // caller, space included.
  return said;
}

// The lookup behind the other two functions. The view it returns shows a string literal, so it
// stays valid and may be kept, but it also stays in the language that was set at the moment of the
// call. kUsage already ends with a line break and the other entries do not, so whoever prints a
// text has to tell these two cases apart.
std::string_view Say(CliText text) {
  // Goes through the entries in table order and stops at the first match, so a lookup takes longer
  // the further down its entry stands.
  for (const Entry& entry : kTexts) {
    // Decides on German alone: language 1 takes the German side, and any other number, be it 0, 2
    // or one outside the catalogue's rows, takes the English one. CatalogueText differs here, as
    // it answers an unknown row with an empty text.
    if (entry.text == text) return g_nLanguage == kRowGerman ? entry.german : entry.english;
  }
  // Reached only by a CliText value that has no entry. The lookup gives no error for such a gap,
  // so a new enumerator and its entry belong in the same change; otherwise its message is printed
  // as nothing. The data pointer of this empty view is null, so the result has to be used by its
  // size and not as a C string.
  return {};
}

}  // namespace cli
