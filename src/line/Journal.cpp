/*
 * Turns a journal record into one line of CSV or JSON and hands it, with the header, to
 * AppendRecord. A single table of fields drives the header and both formats, so their names and
 * order cannot drift apart. Each entry's function pulls a value out of the record as a variant,
 * and the writers choose the spelling by the variant's type. The format follows from the path
 * once, when the Journal is built.
 */
#include "line/Journal.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <type_traits>
#include <utility>
#include <variant>

#include "line/JournalFile.h"
#include "run/ProgramState.h"

namespace line {
namespace {

// A field's value: text, a number that may be missing (a version, seconds), or a count.
using FieldValue = std::variant<std::string, std::optional<double>, long long>;

// The accessor is a plain function pointer, which a lambda without captures converts to, so the
// table can be constexpr. A CSV file that already has its header keeps it, so adding, removing or
// moving an entry puts later lines out of step with that header.
struct Field {
  std::string_view name;
  FieldValue (*value)(const JournalRecord& record);
};

// Seconds to the hundredth, so that the CSV's text and the JSON's number read the same.
std::optional<double> Hundredths(double seconds) {
  // Rounds to the nearest hundredth, halves away from zero: 12.3456 becomes 1234.56, then 1235,
  // then 12.35.
  return std::round(seconds * 100.0) / 100.0;
}

// The fields, in the order of both formats; every name is here once.
constexpr std::array kFields{
    Field{"time", [](const JournalRecord& r) -> FieldValue { return UtcTimeText(r.time); }},
    Field{"host", [](const JournalRecord& r) -> FieldValue { return r.host; }},
    Field{"port", [](const JournalRecord& r) -> FieldValue { return r.port; }},
    Field{"device", [](const JournalRecord& r) -> FieldValue { return r.devicePath; }},
    Field{"usb_serial", [](const JournalRecord& r) -> FieldValue { return r.usbSerialNumber; }},
    Field{"slot", [](const JournalRecord& r) -> FieldValue { return static_cast<long long>(r.slot); }},
    Field{"unit", [](const JournalRecord& r) -> FieldValue { return static_cast<long long>(r.unit); }},
    Field{"state_before", [](const JournalRecord& r) -> FieldValue { return r.stateBefore; }},
    Field{"version_before", [](const JournalRecord& r) -> FieldValue { return r.versionBefore; }},
    Field{"image", [](const JournalRecord& r) -> FieldValue { return r.imageName; }},
    Field{"image_size", [](const JournalRecord& r) -> FieldValue { return static_cast<long long>(r.imageSize); }},
    Field{"image_sha256", [](const JournalRecord& r) -> FieldValue { return r.imageSha256; }},
    Field{"outcome", [](const JournalRecord& r) -> FieldValue { return r.outcome; }},
    Field{"exit_status", [](const JournalRecord& r) -> FieldValue { return static_cast<long long>(r.exitStatus); }},
    Field{"version_after", [](const JournalRecord& r) -> FieldValue { return r.versionAfter; }},
    Field{"attempt_s", [](const JournalRecord& r) -> FieldValue { return Hundredths(r.attemptSeconds); }},
    Field{"transfer_s", [](const JournalRecord& r) -> FieldValue { return Hundredths(r.transferSeconds); }},
    Field{"program_version", [](const JournalRecord& r) -> FieldValue { return r.programVersion; }},
};

// The shortest text that reads back as the same number: 1.05 is "1.05".
std::string NumberText(double value) {
  std::array<char, 32> text{};
  // to_chars ignores the locale, so the decimal sign is always a point and never a comma that
  // would split the cell. The shortest form of a double takes at most 24 characters, which fits
  // the buffer.
  const auto [end, error] = std::to_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() ? std::string(text.data(), end) : std::string();
}

// RFC 4180: a cell with a comma, a quote or a line break is quoted, its quotes doubled.
// A spreadsheet takes a cell that begins with = + - @ (or a tab or CR) for a formula:
// text from outside (a file name, a port, a host) is kept as text by an apostrophe in
// front, as spreadsheet makers advise.
std::string CsvText(std::string_view text) {
  std::string cell;
  cell.reserve(text.size() + 1);
  // The apostrophe goes in before the check for quoting, so that it ends up inside the quotes:
  // =a,b becomes "'=a,b".
  if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos) cell.push_back('\'');
  cell.append(text);
  if (cell.find_first_of(",\"\r\n") == std::string::npos) return cell;
  std::string quoted = "\"";
  for (const char c : cell) {
    // Doubles an inner quote by writing it once here and once below: a"b becomes "a""b".
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string CsvCell(const FieldValue& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return CsvText(v);
        } else if constexpr (std::is_same_v<T, std::optional<double>>) {
          // A missing number is an empty cell, distinct from 0. Numbers bypass CsvText, so a
          // negative one gets no apostrophe and stays a number.
          return v ? NumberText(*v) : std::string();
        } else {
          return std::to_string(v);
        }
      },
      value);
}

std::string CsvLine(const JournalRecord& record) {
  std::string line;
  for (const Field& field : kFields) {
    // An empty line marks the first field. This works because the first field, the time, never
    // gives an empty cell; a first field that could be empty would lose its comma and shift the
    // columns.
    if (!line.empty()) line += ',';
    line += CsvCell(field.value(record));
  }
  return line + "\n";
}

std::string JsonLine(const JournalRecord& record) {
  // The ordered variant keeps the table's order, where plain nlohmann::json would sort the keys.
  // The dump below uses indent -1, which keeps the object on one line, and line breaks within text
  // are escaped, so a record never spans two lines.
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  for (const Field& field : kFields) {
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::optional<double>>) {
            // The key stays even when the number is missing, with null as its value, so every JSON
            // line has the same keys.
            object[field.name] = v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
          } else {
            object[field.name] = v;
          }
        },
        field.value(record));
  }
  // Names from outside need not be UTF-8: a byte that is none becomes U+FFFD.
  return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

bool EndsWithCsv(std::string_view path) {
  constexpr std::string_view kCsv = ".csv";
  // Without this check the subtraction below would wrap for a path shorter than the ending, and
  // substr would throw.
  if (path.size() < kCsv.size()) return false;
  const std::string_view end = path.substr(path.size() - kCsv.size());
  for (std::size_t i = 0; i < kCsv.size(); ++i) {
    // Folds ASCII capitals only, independent of the locale, so ".CSV" and ".Csv" match as well.
    const char c = end[i] >= 'A' && end[i] <= 'Z' ? static_cast<char>(end[i] - 'A' + 'a') : end[i];
    if (c != kCsv[i]) return false;
  }
  return true;
}

}  // namespace

std::string_view DeviceStateName(std::int32_t deviceType) {
  switch (deviceType) {
    case kTypeApplication: return "application";
    case kTypeBootloader: return "bootloader";
    default: return {};
  }
}

std::string_view DeviceStateName(Sight sight) {
  switch (sight) {
    case Sight::kApplication: return DeviceStateName(kTypeApplication);
    case Sight::kBootloader: return DeviceStateName(kTypeBootloader);
    default: return {};
  }
}

JournalFormat JournalFormatOf(std::string_view path) {
  return EndsWithCsv(path) ? JournalFormat::kCsv : JournalFormat::kJsonLines;
}

std::string JournalHeader(JournalFormat format) {
  if (format != JournalFormat::kCsv) return {};
  std::string header;
  for (const Field& field : kFields) {
    // Names go out without quoting, so a field's name must hold no comma, quote or line break.
    if (!header.empty()) header += ',';
    header += field.name;
  }
  return header + "\n";
}

std::string JournalLine(const JournalRecord& record, JournalFormat format) {
  return format == JournalFormat::kCsv ? CsvLine(record) : JsonLine(record);
}

std::string UtcTimeText(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  // floor rounds towards the past, also for times before 1970, so the time of day below is never
  // negative: 09.2509 seconds gives 09.250.
  const auto ms = floor<milliseconds>(time);
  const auto day = floor<days>(ms);
  const year_month_day date{day};
  const hh_mm_ss clock{ms - day};
  std::array<char, 40> text{};
  std::snprintf(text.data(), text.size(), "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
  return text.data();
}

// The format is taken from path_, since the parameter has been moved from by then. This relies on
// path_ being declared before format_, as members are initialised in the order of declaration.
Journal::Journal(std::string path) : path_(std::move(path)), format_(JournalFormatOf(path_)) {}

bool Journal::Prepare(std::string& error) {
  // An empty record asks for the header alone; for JSON lines both texts are empty.
  return AppendRecord(path_, JournalHeader(format_), {}, error);
}

bool Journal::Append(const JournalRecord& record, std::string& error) {
  // The header goes along with every record, because another process may have created or emptied
  // the file since Prepare.
  return AppendRecord(path_, JournalHeader(format_), JournalLine(record, format_), error);
}

}  // namespace line
