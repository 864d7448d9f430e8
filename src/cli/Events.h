#pragma once
// The event lines of korvane-cli --json: one JSON object per line, for other programs,
// and the way a station hears from the run on each of its ports. Each event is a type
// here; its fields are named once, in Events.cpp, where one list of them serves the
// writer and the reader alike. The manual page describes them for users.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "cli/CliTexts.h"
#include "cli/RunOutcome.h"
#include "run/RunView.h"

namespace cli {

// The "schema" field of every event: raised when a field changes its meaning or goes.
inline constexpr int kEventSchema = 1;

// What a reader takes for an event at most. The longest event korvane-cli writes is a
// message or a file event with a long path, a few kilobytes; a line beyond these is
// some other program's output, and it must not stall the reader.
inline constexpr std::size_t kEventLineMax = std::size_t{64} * 1024;
inline constexpr std::size_t kEventFieldsMax = 64;

// "started": the run begins.
struct StartedEvent {
  std::string file;              // the image as the user gave it
  std::uint64_t imageBytes = 0;  // its size; 0 when it cannot be read
  bool operator==(const StartedEvent&) const = default;
};

// "status": a status text of the run.
struct StatusEvent {
  TextEntry entry = kTextStateLabel;
  std::string text;  // in the user's language
  bool operator==(const StatusEvent&) const = default;
};

// "message": what the window would show in a message box.
struct MessageEvent {
  NoticeKind kind = NoticeKind::kError;
  std::string caption;
  std::string text;  // with its line breaks
  bool operator==(const MessageEvent&) const = default;
};

// "identified": the device answered.
struct IdentifiedEvent {
  bool application = false;       // its application answered, not its bootloader
  std::optional<double> version;  // the application's firmware version
  bool operator==(const IdentifiedEvent&) const = default;
};

// "file": the file check.
struct FileEvent {
  bool accepted = false;
  std::string file;
  std::string reason;  // when refused: the refusal's message
  bool operator==(const FileEvent&) const = default;
};

// "bootloader": the bootloader's menu answered; the upload begins.
struct BootloaderEvent {
  bool operator==(const BootloaderEvent&) const = default;
};

// "progress": the bytes the device has acknowledged so far.
struct ProgressEvent {
  std::uint64_t bytes = 0;
  std::uint64_t total = 0;
  bool operator==(const ProgressEvent&) const = default;
};

// "verifying": the image was written; the device is asked for its version until its
// application answers, for up to waitSeconds.
struct VerifyingEvent {
  std::uint64_t waitSeconds = 0;
  bool operator==(const VerifyingEvent&) const = default;
};

// "verified": the device's application answered with the image's version.
struct VerifiedEvent {
  double version = 0;
  bool operator==(const VerifiedEvent&) const = default;
};

// "finished": how the run ended, always the port's last event (with --watch, the unit's
// last). The outcome's name and the state's sentence are written with it.
struct FinishedEvent {
  int exitStatus = kExitDone;
  DeviceState state = DeviceState::kUnchanged;
  std::uint64_t bytes = 0;                // transferred
  std::optional<double> transferSeconds;  // from the first to the last acknowledged block
  std::string reason;                     // why a run ended without reporting its end; written when there is one
  Success success = Success::kWritten;    // with status 0: what the run did (the outcome's name)
  bool operator==(const FinishedEvent&) const = default;
};

// "waiting": --watch: the slot waits for a device, from its start and again once a unit
// has been taken off.
struct WaitingEvent {
  bool operator==(const WaitingEvent&) const = default;
};

// "port-unusable": --watch: the port is there but cannot be used now (no permission, held
// by another program); it is tried again.
struct PortUnusableEvent {
  std::string reason;  // in the system's words, with the fix where there is one
  bool operator==(const PortUnusableEvent&) const = default;
};

// "journal-failed": a record could not be written to the journal: no slot starts another
// unit.
struct JournalFailedEvent {
  std::string reason;
  bool operator==(const JournalFailedEvent&) const = default;
};

// An event of a later korvane-cli, which this one passes over.
struct LaterEvent {
  std::string name;
  bool operator==(const LaterEvent&) const = default;
};

using EventBody = std::variant<StartedEvent, StatusEvent, MessageEvent, IdentifiedEvent, FileEvent, BootloaderEvent,
                               ProgressEvent, VerifyingEvent, VerifiedEvent, FinishedEvent, WaitingEvent,
                               PortUnusableEvent, JournalFailedEvent, LaterEvent>;

struct Event {
  std::string port;  // as the user gave it
  double time = 0;   // seconds since korvane-cli began the port's run (with --watch, the unit's)
  EventBody body;
  // --watch: the unit's number in its slot, from 1, on the events from its "started" to
  // its "finished"; 0 (not written) otherwise.
  int unit = 0;
  bool operator==(const Event&) const = default;
};

// The event's name: "started", "status", ...
std::string_view EventName(const EventBody& body);

// The outcome's name of a "finished" event and of a journal record: "written",
// "verified", "checked", "already-current" for status 0, "transfer-failed", "not-running",
// ... for the others, "no-result" for a status korvane-cli does not end with.
std::string_view OutcomeName(int exitStatus, Success success);

// The event as one line, without its line feed. The texts come out as UTF-8 whatever
// they hold: what is no UTF-8 becomes U+FFFD.
std::string EventLine(const Event& event);

// The event that a line of this schema holds. Nothing for any other line: a diagnostic,
// an event of another schema, one nested or cut short, one longer than kEventLineMax or
// of more than kEventFieldsMax fields, one that lacks a field of its event or holds one
// of the wrong kind or out of its range.
std::optional<Event> ReadEventLine(std::string_view line);

}  // namespace cli
