#pragma once
// The line's journal: one record for every unit's attempt (and for every device found
// already current, and for every check), appended to a file that several slots and
// several processes may share. Each record is on the disk before the caller goes on, and
// no earlier record is ever rewritten. A file name ending in ".csv" gets CSV with a
// header line; any other name JSON lines.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "line/PortWatch.h"

namespace line {

// One record, as the command line fills it in.
struct JournalRecord {
  std::chrono::system_clock::time_point time;  // when the attempt ended
  std::string host;                            // platform::HostName()
  std::string port;                            // as the user gave it
  std::string devicePath;                      // the device node or COM port behind it
  std::string usbSerialNumber;                 // of the USB device behind the port, where the system tells it
  int slot = 0;                                // the slot (the port's place on the command line), from 1
  int unit = 0;                                // the unit's number in its slot, from 1
  std::string stateBefore;                     // DeviceStateName of what answered before the attempt
  std::optional<double> versionBefore;         // the application's version before the attempt
  std::string imageName;                       // the image's file name, without its folder
  std::uint64_t imageSize = 0;                 // bytes
  std::string imageSha256;                     // lower-case hexadecimal
  std::string outcome;                         // the outcome's name, as the event lines give it
  int exitStatus = 0;
  std::optional<double> versionAfter;  // the version a verification found running
  double attemptSeconds = 0.0;         // the whole attempt, verification included
  double transferSeconds = 0.0;        // the YMODEM transfer alone
  std::string programVersion;          // korvane-cli's own version
};

// "application" or "bootloader" for the identification's kType*, or for what a slot's
// look found; empty when nothing answered.
std::string_view DeviceStateName(std::int32_t deviceType);
std::string_view DeviceStateName(Sight sight);

enum class JournalFormat { kCsv, kJsonLines };

// CSV for a name ending in ".csv" in any case, JSON lines for any other.
JournalFormat JournalFormatOf(std::string_view path);

// The header line of a CSV journal (the fields' names); empty for JSON lines.
std::string JournalHeader(JournalFormat format);
// A record as one line of the format, ending in "\n". The same fields in the same order
// in both: time (UTC, ISO 8601), host, port, device, usb_serial, slot, unit,
// state_before, version_before, image, image_size, image_sha256, outcome, exit_status,
// version_after, attempt_s, transfer_s, program_version.
std::string JournalLine(const JournalRecord& record, JournalFormat format);

// "2026-03-01T14:05:09.250Z": UTC to the millisecond.
std::string UtcTimeText(std::chrono::system_clock::time_point time);

class Journal {
 public:
  // Nothing is opened yet: every record opens the file anew, so that a journal whose
  // folder has gone or whose disk is full is noticed at the next record.
  explicit Journal(std::string path);

  // Before the first record: the file can be opened for appending, and is created (a
  // new CSV journal gets its header line now). False, with the system's reason in
  // error, when it cannot.
  bool Prepare(std::string& error);

  // Appends the record, with the header line first when the file is new or empty, and
  // has it on the disk before it returns. False, with the system's reason in error, when
  // the file could not be opened, written, put on the disk or closed: the caller starts
  // no further unit.
  bool Append(const JournalRecord& record, std::string& error);

  const std::string& Path() const { return path_; }
  JournalFormat Format() const { return format_; }

 private:
  std::string path_;
  JournalFormat format_;
};

}  // namespace line
