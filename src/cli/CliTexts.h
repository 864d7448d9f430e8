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
  kExitNotRunning = 9,            // the firmware was written, but the device does not run it
  kExitJournal = 10,              // the journal cannot be written
  kExitInterrupted = 130,         // Ctrl-C, SIGTERM, SIGHUP
};

enum class CliText {
  kUsage,              // the whole --help text
  kSeeHelp,            // "Run korvane-cli --help ..."
  kNoPorts,            // --list found none
  kTransferred,        // "Transferred", before the figures of a progress line
  kBytes,              // "bytes", after the figures of a progress line
  kLeft,               // "left", after the time left
  kInterrupted,        // first line after Ctrl-C
  kUnchanged,          // the device was not touched
  kMaybeBootloader,    // it may have restarted into its bootloader, firmware unchanged
  kInBootloader,       // it is in its bootloader, firmware unchanged
  kIncomplete,         // the transfer was cut off: firmware incomplete
  kWritten,            // the firmware was written
  kUnknownPort,        // PORT is neither a COM name nor a device path nor a remote port
  kBadRemotePort,      // PORT begins as a remote port but is malformed
  kLogUnwritable,      // "The log cannot be written:", before the file and the reason
  kLogIncomplete,      // "The log is incomplete:", before the file and the reason
  kJournalUnwritable,  // "The journal cannot be written:", before the reason
  kNoFurtherUnit,      // after it, with --watch: no slot starts another unit
  kNoImageVersion,     // --verify or --watch with an image whose name carries no version
  // --verify: what to do, and how it went (%1: the seconds waited or the version).
  kVerifyWait,
  kVerified,
  kNotRunningVersion,
  kNotRunningSilent,
  // --check: the verdict. "Device:", "none answered", "Image:", "version", "its name
  // carries no version", then one of the two verdicts.
  kDeviceHead,
  kNoDeviceAnswered,
  kImageHead,
  kVersionWord,
  kNoVersionInName,
  kWouldProgram,
  kWouldNotProgram,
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
  kOutcomeNotRunning,
  kOutcomeJournal,
  kOutcomeInterrupted,
  // The outcomes of status 0 that are more than a written image.
  kOutcomeVerified,
  kOutcomeChecked,
  kOutcomeAlreadyCurrent,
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
  // --watch: a slot's live line, the counters and the summary's column heads.
  kUnit,
  kSlotWaiting,
  kSlotUnusable,
  kSlotVerifying,
  kSlotDone,
  kSlotFailed,
  kSlotAlreadyCurrent,
  kSlotInterrupted,
  kColumnUnits,
  kColumnVerified,
  kColumnFailed,
  kColumnAlreadyCurrent,
  kColumnFirstFailure,
};

// The text in the row of g_nLanguage (German for row 1, English otherwise).
std::string_view Say(CliText text);

// The text with %1 replaced by value.
std::string Say(CliText text, std::string_view value);

// What wrong usage prints: "korvane-cli: " and the error (in English), and where to
// learn the usage, on two lines.
std::string UsageError(const std::string& error);

}  // namespace cli
