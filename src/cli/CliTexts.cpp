#include "cli/CliTexts.h"

#include <array>

#include "run/ProgramState.h"

namespace cli {
namespace {

constexpr int kRowGerman = 1;

struct Entry {
  CliText text;
  std::string_view english;
  std::string_view german;
};

constexpr std::array kTexts = {
    Entry{CliText::kUsage,
          "Usage: korvane-cli --port PORT [--port PORT ...] --file FILE [--json] [--log LOG]\n"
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
          "  --json        one JSON object per line on standard output for every event\n"
          "                (the schema is in the manual page and the README)\n"
          "  --log LOG     a trace of every byte each way and of the program's decisions, for\n"
          "                support; with several ports one file per port, the port's name\n"
          "                before the extension (LOG run.log: run-COM3.log, run-dev_ttyUSB0.log)\n"
          "  --list        lists the serial ports with their COM names, paths and USB products\n"
          "  --help        shows this text\n"
          "\n"
          "Exit status:\n"
          "    0  the firmware was written\n"
          "    1  the programming could not be started\n"
          "    2  wrong usage\n"
          "    3  the port cannot be used (unknown, in use, not available, lost)\n"
          "    4  no Quendralovix answered on the port\n"
          "    5  the file was refused\n"
          "    6  the bootloader could not be started\n"
          "    7  the transfer failed\n"
          "    8  the run on a port ended without a result (it crashed or hung)\n"
          "  130  interrupted (Ctrl-C, SIGTERM, SIGHUP)\n"
          "With several ports: 0 when every device was written; 130 when interrupted before\n"
          "that; otherwise the status of the first port, in the order given, that was not\n"
          "written.\n",
          "Aufruf: korvane-cli --port SCHNITTSTELLE [--port SCHNITTSTELLE ...] --file DATEI\n"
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
          "    0  die Firmware wurde geschrieben\n"
          "    1  die Programmierung konnte nicht gestartet werden\n"
          "    2  falscher Aufruf\n"
          "    3  die Schnittstelle ist nicht nutzbar (unbekannt, belegt, nicht verfügbar, verloren)\n"
          "    4  an der Schnittstelle hat kein Quendralovix geantwortet\n"
          "    5  die Datei wurde abgelehnt\n"
          "    6  der Bootloader konnte nicht gestartet werden\n"
          "    7  die Übertragung ist fehlgeschlagen\n"
          "    8  der Lauf an einer Schnittstelle endete ohne Ergebnis (abgestürzt oder hängen\n"
          "       geblieben)\n"
          "  130  abgebrochen (Strg+C, SIGTERM, SIGHUP)\n"
          "Mit mehreren Schnittstellen: 0, wenn jedes Gerät geschrieben wurde; 130, wenn vorher\n"
          "abgebrochen wurde; sonst der Wert der ersten Schnittstelle in der angegebenen\n"
          "Reihenfolge, die nicht geschrieben wurde.\n"},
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
    Entry{CliText::kOutcomeInterrupted, "interrupted", "abgebrochen"},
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
};

}  // namespace

std::string UsageError(const std::string& error) {
  return "korvane-cli: " + error + "\n" + std::string(Say(CliText::kSeeHelp)) + "\n";
}

std::string_view Say(CliText text) {
  for (const Entry& entry : kTexts) {
    if (entry.text == text) return g_nLanguage == kRowGerman ? entry.german : entry.english;
  }
  return {};
}

}  // namespace cli
