#pragma once
// What korvane-cli says of its own (the run's texts come from the catalogue), in the
// user's language, and its exit statuses.

#include <string>
#include <string_view>

namespace cli {

// One status for each outcome; --help and the README list them.
enum ExitCode : int {
  kExitDone = 0,
  kExitNotStarted = 1,  // the programming could not be started (no thread)
  kExitUsage = 2,
  kExitPort = 3,                  // the port is unknown, in use, unavailable or was lost
  kExitDeviceNotFound = 4,        // no Quendralovix answered
  kExitFileRefused = 5,           // the file was refused or none was given
  kExitBootloaderNotStarted = 6,  // the bootloader's menu never answered
  kExitTransferFailed = 7,        // the upload failed
  kExitNoResult = 8,              // station: a port's run crashed or hung
  kExitInterrupted = 130,         // Ctrl-C, SIGTERM, SIGHUP
};

enum class CliText {
  kUsage,            // the whole --help text
  kSeeHelp,          // "Run korvane-cli --help ..."
  kNoPorts,          // --list found none
  kTransferred,      // "Transferred", before the figures of a progress line
  kBytes,            // "bytes", after the figures of a progress line
  kLeft,             // "left", after the time left
  kInterrupted,      // first line after Ctrl-C
  kUnchanged,        // the device was not touched
  kMaybeBootloader,  // it may have restarted into its bootloader, firmware unchanged
  kInBootloader,     // it is in its bootloader, firmware unchanged
  kIncomplete,       // the transfer was cut off: firmware incomplete
  kWritten,          // the firmware was written
  kUnknownPort,      // PORT is neither a COM name nor a device path nor a remote port
  kBadRemotePort,    // PORT begins as a remote port but is malformed
  kLogUnwritable,    // "The log cannot be written:", before the file and the reason
  kLogIncomplete,    // "The log is incomplete:", before the file and the reason
  // The outcomes by exit status, for the summary of several ports.
  kOutcomeWritten,
  kOutcomeNotStarted,
  kOutcomeUsage,
  kOutcomePort,
  kOutcomeDeviceNotFound,
  kOutcomeFileRefused,
  kOutcomeBootloader,
  kOutcomeTransfer,
  kOutcomeNoResult,
  kOutcomeInterrupted,
  kCrashed,  // a port's process ended without a result, before the system's reason
  kHung,     // a port's process said nothing for too long and was stopped, before the time
  // How the device was found, in the live lines and the summary.
  kApplication,
  kBootloader,
  // The summary's column heads.
  kColumnPort,
  kColumnBefore,
  kColumnOutcome,
  kColumnBytes,
  kColumnTime,
  kColumnRate,
};

// The text in the row of g_nLanguage (German for row 1, English otherwise).
std::string_view Say(CliText text);

// What wrong usage prints: "korvane-cli: " and the error (in English), and where to
// learn the usage, on two lines.
std::string UsageError(const std::string& error);

}  // namespace cli
