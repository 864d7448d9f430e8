// The event lines, written and read with nlohmann-json. Every event's fields are listed
// once, by a Fields function that the writer and the reader both walk: the writer puts
// each field into the line in that order, the reader takes each one out and checks it,
// so that the two cannot disagree on a name. This is the one file that includes the
// library.

#include "cli/Events.h"

#include <array>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "app/Catalogue.h"

namespace cli {
namespace {

using Json = nlohmann::ordered_json;

// The ranges of the figures: a run lasts less than a lifetime, and a file's size fits
// a double exactly (so that a hundred times it still fits 64 bits).
constexpr double kSecondsMax = 1e9;
// 2^53 is 9,007,199,254,740,992; a hundred times that is about 9.0e17, still below the 1.8e19 that
// 64 unsigned bits hold.
constexpr std::uint64_t kBytesMax = std::uint64_t{1} << 53;
constexpr double kVersionMax = 1e9;
constexpr int kExitStatusMax = 255;

// A row of a name table. The tables are searched both ways, value to name by NameIn and name to
// value by the reader, so within a table neither a value nor a name may occur twice.
template <class Value>
struct Named {
  Value value;
  std::string_view name;
};

constexpr std::array kNoticeKinds = {Named<NoticeKind>{NoticeKind::kError, "error"},
                                     Named<NoticeKind>{NoticeKind::kInformation, "information"}};
constexpr std::array kDevices = {Named<bool>{true, "application"}, Named<bool>{false, "bootloader"}};
// The outcome of each exit status; any other status is a process that did not end the
// way korvane-cli ends.
constexpr std::array kOutcomes = {
    Named<int>{kExitDone, "written"},
    Named<int>{kExitNotStarted, "not-started"},
    Named<int>{kExitUsage, "usage"},
    Named<int>{kExitPort, "port"},
    Named<int>{kExitDeviceNotFound, "device-not-found"},
    Named<int>{kExitFileRefused, "file-refused"},
    Named<int>{kExitBootloaderNotStarted, "bootloader-not-started"},
    Named<int>{kExitTransferFailed, "transfer-failed"},
    Named<int>{kExitNoResult, "no-result"},
    Named<int>{kExitNotRunning, "not-running"},
    Named<int>{kExitJournal, "journal-unwritable"},
    Named<int>{kExitInterrupted, "interrupted"},
};
// Status 0 by what the run did.
constexpr std::array kSuccesses = {
    Named<Success>{Success::kWritten, "written"},
    Named<Success>{Success::kVerified, "verified"},
    Named<Success>{Success::kChecked, "checked"},
    Named<Success>{Success::kAlreadyCurrent, "already-current"},
};
// Spelled as the name of kExitNoResult, so a status that has no row, such as 139, reads the same
// as a run that gave no result.
constexpr std::string_view kNoOutcome = "no-result";
// A state without a row here would be written as an empty name, which Reader::OneOf then refuses
// together with the whole line. A new state therefore needs its row.
constexpr std::array kDeviceStates = {
    Named<DeviceState>{DeviceState::kUnchanged, "unchanged"},
    Named<DeviceState>{DeviceState::kMaybeBootloader, "maybe-bootloader"},
    Named<DeviceState>{DeviceState::kInBootloader, "bootloader"},
    Named<DeviceState>{DeviceState::kIncomplete, "incomplete"},
    Named<DeviceState>{DeviceState::kWritten, "written"},
};

// Returns the name of the first row with the value, or otherwise when no row has it. The result is
// a view: it points into the table or into what the caller passed as otherwise.
template <class Value, std::size_t kCount>
std::string_view NameIn(const std::array<Named<Value>, kCount>& names, Value value, std::string_view otherwise) {
  for (const Named<Value>& named : names) {
    if (named.value == value) return named.name;
  }
  return otherwise;
}

// ---- the events' fields, in the order they are written

template <class Io>
void Fields(Io& io, StartedEvent& event) {
  io.Text("file", event.file);
  io.Bytes("image_bytes", event.imageBytes);
}

template <class Io>
void Fields(Io& io, StatusEvent& event) {
  // The limits bind on reading only: Writer::Whole ignores them, while the reader refuses a line
  // whose entry lies outside the catalogue.
  io.Whole("entry", event.entry, 0, kCatalogueEntries - 1);
  io.Text("text", event.text);
}

template <class Io>
void Fields(Io& io, MessageEvent& event) {
  io.OneOf("kind", event.kind, kNoticeKinds);
  io.Text("caption", event.caption);
  io.Text("text", event.text);
}

template <class Io>
void Fields(Io& io, IdentifiedEvent& event) {
  io.OneOf("device", event.application, kDevices);
  io.NumberOrNull("version", event.version, -kVersionMax, kVersionMax);
}

template <class Io>
void Fields(Io& io, FileEvent& event) {
  // Has to come before the test of event.accepted below. On reading, the event starts out empty
  // and this call fills in the value that decides whether a reason is expected.
  io.Flag("accepted", event.accepted);
  io.Text("file", event.file);
  // A refused file must have a reason, or the line is refused. With an accepted file none is
  // written, and one found in the line is ignored.
  if (!event.accepted) io.Text("reason", event.reason);
}

template <class Io>
void Fields(Io& /*io*/, BootloaderEvent& /*event*/) {}

template <class Io>
void Fields(Io& io, ProgressEvent& event) {
  io.Bytes("bytes", event.bytes);
  io.Bytes("total", event.total);
}

template <class Io>
void Fields(Io& io, VerifyingEvent& event) {
  io.Whole("wait_seconds", event.waitSeconds, 0, static_cast<std::int64_t>(kSecondsMax));
}

template <class Io>
void Fields(Io& io, VerifiedEvent& event) {
  io.Number("version", event.version, -kVersionMax, kVersionMax);
}

template <class Io>
void Fields(Io& io, FinishedEvent& event) {
  // Read back only for what status 0 stands for; the status itself is the exit status.
  io.Outcome("outcome", event.exitStatus, event.success);
  // Comes after the outcome, so on reading the status is not yet known when the outcome's name is
  // looked up; ReadEventLine settles the two once both are in.
  io.Whole("exit_status", event.exitStatus, 0, kExitStatusMax);
  io.OneOf("device_state", event.state, kDeviceStates);
  // The state in the user's language, for people who read the line. The lambda runs in the writer
  // alone; the reader works from device_state and never looks at this text.
  io.WrittenOnly("state_text", [&] { return std::string(Say(TextOf(event.state))); });
  io.Bytes("bytes", event.bytes);
  // Null stands for no transfer time. The key is still written, since the reader takes a missing
  // one as an error.
  io.NumberOrNull("transfer_seconds", event.transferSeconds, 0, kSecondsMax);
  io.TextIfAny("reason", event.reason);
}

template <class Io>
void Fields(Io& /*io*/, WaitingEvent& /*event*/) {}

template <class Io>
void Fields(Io& io, PortUnusableEvent& event) {
  io.Text("reason", event.reason);
}

template <class Io>
void Fields(Io& io, JournalFailedEvent& event) {
  io.Text("reason", event.reason);
}

// Nothing is known of such an event's fields, so none are checked: a line with a good head and an
// unknown name is still read as an event.
template <class Io>
void Fields(Io& /*io*/, LaterEvent& /*event*/) {}

// The events' names.
template <class Body>
constexpr std::string_view kNameOf{};
// An event type without its own name keeps the empty one above. EmptyEventNamed skips empty names,
// so a new type needs a line here before it can be read back.
template <>
constexpr std::string_view kNameOf<StartedEvent> = "started";
template <>
constexpr std::string_view kNameOf<StatusEvent> = "status";
template <>
constexpr std::string_view kNameOf<MessageEvent> = "message";
template <>
constexpr std::string_view kNameOf<IdentifiedEvent> = "identified";
template <>
constexpr std::string_view kNameOf<FileEvent> = "file";
template <>
constexpr std::string_view kNameOf<BootloaderEvent> = "bootloader";
template <>
constexpr std::string_view kNameOf<ProgressEvent> = "progress";
template <>
constexpr std::string_view kNameOf<VerifyingEvent> = "verifying";
template <>
constexpr std::string_view kNameOf<VerifiedEvent> = "verified";
template <>
constexpr std::string_view kNameOf<FinishedEvent> = "finished";
template <>
constexpr std::string_view kNameOf<WaitingEvent> = "waiting";
template <>
constexpr std::string_view kNameOf<PortUnusableEvent> = "port-unusable";
template <>
constexpr std::string_view kNameOf<JournalFailedEvent> = "journal-failed";

// An empty event of the name; a later one for a name this korvane-cli does not know.
template <std::size_t... kIndex>
EventBody EmptyEventNamed(std::string_view name, std::index_sequence<kIndex...> /*alternatives*/) {
  // Starts as the unknown event and is replaced if a name matches. For "progress" the fold below
  // tries each alternative in turn, and only ProgressEvent's name agrees, so body becomes an empty
  // ProgressEvent.
  EventBody body = LaterEvent{std::string(name)};
  const auto tryOne = [&]<class Body>(const Body& empty) {
    // LaterEvent is itself an alternative and has no fixed name. The first test keeps it from
    // matching, which would throw away the name stored above.
    if (!kNameOf<Body>.empty() && kNameOf<Body> == name) body = empty;
  };
  (tryOne(std::variant_alternative_t<kIndex, EventBody>{}), ...);
  return body;
}

constexpr std::string_view kSchemaField = "schema";
constexpr std::string_view kEventField = "event";
constexpr std::string_view kPortField = "port";
constexpr std::string_view kUnitField = "unit";
constexpr std::string_view kTimeField = "time";
constexpr int kUnitMax = 1'000'000'000;

// ---- the writer

class Writer {
 public:
  // Keeps a reference, so the Json must outlive the writer. It has the same calls as Reader, which
  // is what lets one Fields function serve both.
  explicit Writer(Json& json) : json_(json) {}

  void Text(std::string_view key, const std::string& value) { Put(key, value); }
  void TextIfAny(std::string_view key, const std::string& value) {
    if (!value.empty()) Put(key, value);
  }
  void Flag(std::string_view key, bool value) { Put(key, value); }
  void Bytes(std::string_view key, std::uint64_t value) { Put(key, value); }
  template <class Value>
  void Whole(std::string_view key, Value value, std::int64_t /*low*/, std::int64_t /*high*/) {
    Put(key, static_cast<std::int64_t>(value));
  }
  void Number(std::string_view key, double value, double /*low*/, double /*high*/) { Put(key, value); }
  void NumberOrNull(std::string_view key, const std::optional<double>& value, double /*low*/, double /*high*/) {
    if (value) {
      Put(key, *value);
    } else {
      // Writes the key with null rather than leaving it out, so that a reader can tell a value
      // that is not known from a damaged line.
      Put(key, nullptr);
    }
  }
  template <class Value, std::size_t kCount>
  void OneOf(std::string_view key, Value value, const std::array<Named<Value>, kCount>& names) {
    Put(key, std::string(NameIn(names, value, {})));
  }
  void WholeIfAny(std::string_view key, int value, std::int64_t /*low*/, std::int64_t /*high*/) {
    // Zero means no unit and leaves the key out; on reading, a missing key leaves the event's unit
    // as it was.
    if (value != 0) Put(key, static_cast<std::int64_t>(value));
  }
  void Outcome(std::string_view key, int exitStatus, Success success) {
    Put(key, std::string(OutcomeName(exitStatus, success)));
  }
  template <class Make>
  void WrittenOnly(std::string_view key, const Make& make) {
    Put(key, make());
  }

 private:
  template <class Value>
  void Put(std::string_view key, const Value& value) {
    // The first call turns the empty Json into an object. An ordered_json keeps its keys in the
    // order they were added, so the order of the calls is the order in the line.
    json_[std::string(key)] = value;
  }

  Json& json_;
};

// ---- the reader

using FieldValue = std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, std::string>;
using FieldList = std::vector<std::pair<std::string, FieldValue>>;

// Takes one flat object from the parser, field by field, and nothing else: the parse
// ends at the first thing that makes the line no event.
class FlatObject {
 public:
  using Number = Json::number_integer_t;
  using Unsigned = Json::number_unsigned_t;
  using Float = Json::number_float_t;

  explicit FlatObject(FieldList& fields) : fields_(fields) {}

  bool null() { return Value(nullptr); }
  bool boolean(bool value) { return Value(value); }
  // The parser reports negative whole numbers here and the others through number_unsigned, so -1
  // arrives as a signed value and 7 as an unsigned one.
  bool number_integer(Number value) { return Value(static_cast<std::int64_t>(value)); }
  bool number_unsigned(Unsigned value) { return Value(static_cast<std::uint64_t>(value)); }
  bool number_float(Float value, const std::string& /*text*/) { return Value(static_cast<double>(value)); }
  bool string(std::string& value) { return Value(std::move(value)); }
  bool binary(Json::binary_t& /*value*/) { return false; }
  bool start_object(std::size_t /*elements*/) {
    // Only the outermost object is let in. One that starts inside it finds the state kInside, and
    // returning false stops the parse.
    if (state_ != State::kBefore) return false;
    state_ = State::kInside;
    return true;
  }
  bool key(std::string& name) {
    // Checked before the field is added, so kEventFieldsMax fields are taken and the key of the
    // next one ends the parse. Repeated names count each time.
    if (fields_.size() == kEventFieldsMax) return false;
    key_ = std::move(name);
    return true;
  }
  bool end_object() {
    state_ = State::kAfter;
    return true;
  }
  bool start_array(std::size_t /*elements*/) { return false; }
  bool end_array() { return false; }
  bool parse_error(std::size_t /*position*/, const std::string& /*token*/,
                   const nlohmann::detail::exception& /*error*/) {
    // Returning false makes sax_parse report the failure as its result, so malformed text becomes
    // an empty optional in ReadEventLine and not an exception.
    return false;
  }

 private:
  enum class State { kBefore, kInside, kAfter };

  bool Value(FieldValue value) {
    // Refuses a value outside the object, such as a line that is just 42.
    if (state_ != State::kInside) return false;
    fields_.emplace_back(std::move(key_), std::move(value));
    return true;
  }

  FieldList& fields_;
  State state_ = State::kBefore;
  std::string key_;
};

// Looks up fields by name in the parsed list. A failed check clears good_, which is never set
// again, so a caller can read a series of fields and ask Good() once at the end. Fields that
// nobody asks for are ignored, and their order does not matter.
class Reader {
 public:
  explicit Reader(const FieldList& fields) : fields_(fields) {}

  // Whether every field read so far was there and held what it stands for.
  bool Good() const { return good_; }

  void Text(std::string_view key, std::string& value) {
    if (const auto* text = Take<std::string>(key)) value = *text;
  }
  void TextIfAny(std::string_view key, std::string& value) {
    // Missing is fine, but a field that is there must be a string: Text marks the line as bad
    // otherwise.
    if (Find(key) != nullptr) Text(key, value);
  }
  void Flag(std::string_view key, bool& value) {
    if (const auto* flag = Take<bool>(key)) value = *flag;
  }
  void Bytes(std::string_view key, std::uint64_t& value) {
    if (const std::optional<std::uint64_t> whole = WholeIn(key, 0, kBytesMax)) value = *whole;
  }
  template <class Value>
  void Whole(std::string_view key, Value& value, std::int64_t low, std::int64_t high) {
    // Both limits are cast to unsigned, so low must not be negative: -1 would turn into a huge
    // lower limit and refuse everything.
    const std::optional<std::uint64_t> whole =
        WholeIn(key, static_cast<std::uint64_t>(low), static_cast<std::uint64_t>(high));
    if (whole) value = static_cast<Value>(*whole);
  }
  void Number(std::string_view key, double& value, double low, double high) {
    if (const std::optional<double> number = NumberIn(key, low, high)) value = *number;
  }
  void NumberOrNull(std::string_view key, std::optional<double>& value, double low, double high) {
    const FieldValue* field = Find(key);
    // Only an explicit null clears the value and passes. A missing field goes on to NumberIn,
    // which marks the line as bad.
    if (field != nullptr && std::holds_alternative<std::nullptr_t>(*field)) {
      value.reset();
      return;
    }
    value = NumberIn(key, low, high);
  }
  template <class Value, std::size_t kCount>
  void OneOf(std::string_view key, Value& value, const std::array<Named<Value>, kCount>& names) {
    const auto* text = Take<std::string>(key);
    if (text == nullptr) return;
    for (const Named<Value>& named : names) {
      if (named.name == *text) {
        value = named.value;
        return;
      }
    }
    // Reached when the text matches no row. Unlike an unknown event name, an unknown name here
    // makes the whole line unreadable.
    good_ = false;
  }
  void WholeIfAny(std::string_view key, int& value, std::int64_t low, std::int64_t high) {
    if (Find(key) != nullptr) Whole(key, value, low, high);
  }
  // A name this korvane-cli does not know stands for a status alone.
  void Outcome(std::string_view key, int& /*exitStatus*/, Success& success) {
    const FieldValue* field = Find(key);
    const auto* text = field != nullptr ? std::get_if<std::string>(field) : nullptr;
    // A missing or unknown outcome does not touch good_; success then keeps its default, and
    // exit_status still has to be valid for the line to pass.
    if (text == nullptr) return;
    for (const Named<Success>& named : kSuccesses) {
      if (named.name == *text) success = named.value;
    }
  }
  template <class Make>
  void WrittenOnly(std::string_view /*key*/, const Make& /*make*/) {}

  const FieldValue* Find(std::string_view key) const {
    // The last of several fields of one name counts, as it does for most readers.
    for (auto field = fields_.rbegin(); field != fields_.rend(); ++field) {
      if (field->first == key) return &field->second;
    }
    return nullptr;
  }

 private:
  // Returns a pointer into the field list, or null after marking the line as bad when the field is
  // missing or of another type. No conversion is tried.
  template <class Value>
  const Value* Take(std::string_view key) {
    const FieldValue* field = Find(key);
    const Value* value = field != nullptr ? std::get_if<Value>(field) : nullptr;
    if (value == nullptr) good_ = false;
    return value;
  }

  // Whole numbers only, never 2.0; the range is of non-negative numbers.
  std::optional<std::uint64_t> WholeIn(std::string_view key, std::uint64_t low, std::uint64_t high) {
    const FieldValue* field = Find(key);
    std::optional<std::uint64_t> whole;
    if (field != nullptr) {
      if (const auto* value = std::get_if<std::uint64_t>(field)) whole = *value;
      if (const auto* value = std::get_if<std::int64_t>(field); value != nullptr && *value >= 0)
        whole = static_cast<std::uint64_t>(*value);
    }
    // Both limits are included. A missing field, a negative number and a 2.0, which the parser
    // delivers as a double, all leave whole empty and end here.
    if (!whole || *whole < low || *whole > high) {
      good_ = false;
      return std::nullopt;
    }
    return whole;
  }

  std::optional<double> NumberIn(std::string_view key, double low, double high) {
    const FieldValue* field = Find(key);
    std::optional<double> number;
    if (field != nullptr) {
      if (const auto* value = std::get_if<double>(field)) number = *value;
      // Whole numbers are accepted where a fraction may stand, so a time of 12 reads as 12.0.
      if (const auto* value = std::get_if<std::int64_t>(field)) number = static_cast<double>(*value);
      if (const auto* value = std::get_if<std::uint64_t>(field)) number = static_cast<double>(*value);
    }
    // The test for finite is needed beside the range: a NaN compares false with both limits and
    // would pass them.
    if (!number || !std::isfinite(*number) || *number < low || *number > high) {
      good_ = false;
      return std::nullopt;
    }
    return number;
  }

  const FieldList& fields_;
  bool good_ = true;
};

}  // namespace

std::string_view EventName(const EventBody& body) {
  // A later event carries its name itself, so the returned view points into body and is valid only
  // as long as body is. The other names are constants.
  if (const auto* later = std::get_if<LaterEvent>(&body)) return later->name;
  return std::visit([](const auto& known) { return kNameOf<std::decay_t<decltype(known)>>; }, body);
}

// Success counts only for status 0: 0 with kVerified gives "verified", while 5 gives
// "file-refused" whatever success holds.
std::string_view OutcomeName(int exitStatus, Success success) {
  if (exitStatus == kExitDone) return NameIn(kSuccesses, success, kNoOutcome);
  return NameIn(kOutcomes, exitStatus, kNoOutcome);
}

std::string EventLine(const Event& event) {
  Json json;
  Writer writer(json);
  int schema = kEventSchema;
  std::string name(EventName(event.body));
  std::string port = event.port;
  writer.Whole(kSchemaField, schema, kEventSchema, kEventSchema);
  writer.Text(kEventField, name);
  writer.Text(kPortField, port);
  writer.WholeIfAny(kUnitField, event.unit, 1, kUnitMax);
  writer.Number(kTimeField, event.time, 0, kSecondsMax);
  // Fields takes a reference it may write through, because the reader fills the event by it; the
  // constant event is therefore copied first.
  EventBody body = event.body;
  std::visit([&](auto& fields) { Fields(writer, fields); }, body);
  // An indent of -1 keeps the object on one line, and no line end is added. With replace, bytes
  // that are not valid UTF-8, as a file name may hold, become replacement characters; the default
  // handler would throw.
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<Event> ReadEventLine(std::string_view line) {
  // Checked before parsing, so an overlong line costs no work.
  if (line.size() > kEventLineMax) return std::nullopt;
  FieldList fields;
  FlatObject object(fields);
  if (!Json::sax_parse(line.begin(), line.end(), &object)) return std::nullopt;

  Reader reader(fields);
  int schema = 0;
  std::string name;
  Event event;
  // Takes any schema number that fits an int; the comparison below then refuses those other than
  // kEventSchema.
  reader.Whole(kSchemaField, schema, 0, std::numeric_limits<int>::max());
  reader.Text(kEventField, name);
  reader.Text(kPortField, event.port);
  reader.WholeIfAny(kUnitField, event.unit, 1, kUnitMax);
  reader.Number(kTimeField, event.time, 0, kSecondsMax);
  // The head has to be good before the name is used to choose the body's type.
  if (!reader.Good() || schema != kEventSchema || name.empty()) return std::nullopt;

  event.body = EmptyEventNamed(name, std::make_index_sequence<std::variant_size_v<EventBody>>());
  // The same reader goes on, so the check after this covers the body's fields.
  std::visit([&](auto& body) { Fields(reader, body); }, event.body);
  if (!reader.Good()) return std::nullopt;
  // The outcome's name says what status 0 stood for; beside another status it is only
  // that status's name again, and the event reads as its writer would have written it.
  if (auto* finished = std::get_if<FinishedEvent>(&event.body);
      finished != nullptr && finished->exitStatus != kExitDone)
    finished->success = FinishedEvent{}.success;
  return event;
}

}  // namespace cli
