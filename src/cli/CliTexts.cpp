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
          "Usage: korvane-cli --port PORT --file FILE\n"
          "       korvane-cli --list\n"
          "\n"
          "Writes new firmware into a Quendralovix on a serial port, as the Quendralovix Korvane\n"
          "window does: identifies the device, checks the file (name, extension, content, no\n"
          "downgrade), switches the device into its bootloader and sends the image by YMODEM.\n"
          "\n"
          "  --port PORT   the device's port: a COM name from --list (COM3), a device path\n"
          "                (/dev/ttyUSB0) or a port on another machine, behind an RFC 2217\n"
          "                server (rfc2217://HOST:PORT) or a raw TCP port (socket://HOST:PORT)\n"
          "  --file FILE   the firmware image (*_Quendralovix_*.bin)\n"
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
          "  130  interrupted (Ctrl-C)\n",
          "Aufruf: korvane-cli --port SCHNITTSTELLE --file DATEI\n"
          "        korvane-cli --list\n"
          "\n"
          "Schreibt neue Firmware in einen Quendralovix an einer seriellen Schnittstelle, wie es\n"
          "das Fenster von Quendralovix Korvane tut: erkennt das Gerät, prüft die Datei (Name,\n"
          "Erweiterung, Inhalt, kein Downgrade), schaltet das Gerät in seinen Bootloader und\n"
          "sendet das Abbild per YMODEM.\n"
          "\n"
          "  --port SCHNITTSTELLE  die Schnittstelle des Geräts: ein COM-Name aus --list (COM3),\n"
          "                        ein Gerätepfad (/dev/ttyUSB0) oder eine Schnittstelle auf einem\n"
          "                        anderen Rechner, hinter einem RFC-2217-Server\n"
          "                        (rfc2217://HOST:PORT) oder ein reiner TCP-Port (socket://HOST:PORT)\n"
          "  --file DATEI          das Firmware-Abbild (*_Quendralovix_*.bin)\n"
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
          "  130  abgebrochen (Strg+C)\n"},
    Entry{CliText::kSeeHelp, "Run korvane-cli --help for how to use it.",
          "Mit korvane-cli --help erfahren Sie, wie es aufgerufen wird."},
    Entry{CliText::kNoPorts, "No serial ports found.", "Keine seriellen Schnittstellen gefunden."},
    Entry{CliText::kTransferred, "Transferred", "Übertragen"},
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
};

}  // namespace

std::string_view Say(CliText text) {
  for (const Entry& entry : kTexts) {
    if (entry.text == text) return g_nLanguage == kRowGerman ? entry.german : entry.english;
  }
  return {};
}

}  // namespace cli
