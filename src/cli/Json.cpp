/*
 * Writes and reads one flat JSON object as a line of text. Encode walks the fields in order and
 * appends each to one string, while Parse hands the line to a Parser that goes through it once
 * from left to right and fills an object through Set. Both directions check UTF-8 with the same
 * function, but the writer replaces what is invalid and the reader refuses the whole line. The
 * typed getters look a field up through Find and give an empty result when its type does not fit.
 */
#include "cli/Json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace cli {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// The length of the UTF-8 sequence at the start of text, or 0 when it is none (a stray
// continuation byte, an overlong form, a surrogate, a sequence cut short).
std::size_t Utf8SequenceLength(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // The first byte is read unchecked, so text must not be empty; both callers see to that.
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  // These bounds hold for the second byte alone, where the lead byte can narrow them: E0 80 would
  // be overlong, ED A0 would begin a surrogate, F0 80 would be overlong and F4 90 would pass
  // U+10FFFF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

void EncodeString(std::string_view text, std::string& out) {
  out += '"';
  while (!text.empty()) {
    const char c = text.front();
    const std::size_t length = Utf8SequenceLength(text);
    // One byte is dropped at a time, so a three-byte sequence cut after two bytes becomes two
    // replacement characters.
    if (length == 0) {
      out += kReplacement;
      text.remove_prefix(1);
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // A char may be signed: without the cast, the lead byte of a longer sequence could be
        // negative and be escaped as a control character.
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
          out += escaped;
        } else {
          out.append(text.substr(0, length));
        }
    }
    text.remove_prefix(length);
  }
  out += '"';
}

void EncodeValue(const JsonValue& value, std::string& out) {
  char digits[32];
  if (std::holds_alternative<std::nullptr_t>(value)) {
    out += "null";
  } else if (const bool* flag = std::get_if<bool>(&value)) {
    out += *flag ? "true" : "false";
  } else if (const std::int64_t* whole = std::get_if<std::int64_t>(&value)) {
    out.append(digits, std::to_chars(std::begin(digits), std::end(digits), *whole).ptr);
  } else if (const double* number = std::get_if<double>(&value)) {
    // JSON has no infinity or NaN, so they go out as null, and Number finds nothing when the line
    // is read back.
    if (!std::isfinite(*number)) {
      out += "null";
    } else {
      const std::string_view text(digits, std::to_chars(std::begin(digits), std::end(digits), *number).ptr);
      out += text;
      // A number stays a number when it is read again, not a whole number: 2.0, not 2.
      if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
    }
  } else {
    EncodeString(std::get<std::string>(value), out);
  }
}

// The top bits go into the lead byte and each further byte takes six: 20AC becomes E2 82 AC. The
// code must be no surrogate and at most 10FFFF, which String makes sure of.
void AppendUtf8(std::uint32_t code, std::string& out) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Each method moves at_ past what it has taken. After a failure at_ can stand in the middle of a
// value, so a failed key or value ends the whole parse, and a Parser serves for one line.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  std::optional<JsonObject> Object() {
    JsonObject object;
    SkipSpace();
    if (!Take('{')) return std::nullopt;
    SkipSpace();
    // The empty object is settled here, so that in the loop a comma must be followed by a field:
    // {"a":1,} fails when String meets the brace.
    if (!Take('}')) {
      for (;;) {
        SkipSpace();
        std::optional<std::string> key = String();
        SkipSpace();
        if (!key || !Take(':')) return std::nullopt;
        SkipSpace();
        std::optional<JsonValue> value = Value();
        if (!value) return std::nullopt;
        // A key that comes twice keeps its first place and takes the last value.
        object.Set(*key, std::move(*value));
        SkipSpace();
        if (Take('}')) break;
        if (!Take(',')) return std::nullopt;
      }
    }
    SkipSpace();
    if (at_ != text_.size()) return std::nullopt;
    return object;
  }

 private:
  bool Take(char c) {
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }

  bool TakeWord(std::string_view word) {
    // What follows the word is not looked at here: nullx passes as null and fails in Object, which
    // then wants a comma or a brace.
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  void SkipSpace() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\r' || text_[at_] == '\n'))
      ++at_;
  }

  std::optional<JsonValue> Value() {
    if (at_ >= text_.size()) return std::nullopt;
    if (TakeWord("null")) return JsonValue{nullptr};
    if (TakeWord("true")) return JsonValue{true};
    if (TakeWord("false")) return JsonValue{false};
    if (text_[at_] == '"') {
      std::optional<std::string> text = String();
      if (!text) return std::nullopt;
      return JsonValue{std::move(*text)};
    }
    // What is left must be a number, so a nested object or array is refused here for want of a
    // digit.
    return NumberValue();
  }

  // The text is first matched against JSON's own grammar, because from_chars alone would also take
  // forms such as inf or .5.
  std::optional<JsonValue> NumberValue() {
    const std::size_t start = at_;
    Take('-');
    const auto digits = [&] {
      const std::size_t from = at_;
      while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
      return at_ > from;
    };
    const std::size_t integerStart = at_;
    if (!digits()) return std::nullopt;
    if (text_[integerStart] == '0' && at_ - integerStart > 1) return std::nullopt;  // no leading zeros
    bool whole = true;
    if (Take('.')) {
      whole = false;
      if (!digits()) return std::nullopt;
    }
    if (Take('e') || Take('E')) {
      whole = false;
      if (!Take('+')) Take('-');
      if (!digits()) return std::nullopt;
    }
    const char* first = text_.data() + start;
    const char* last = text_.data() + at_;
    if (whole) {
      std::int64_t value = 0;
      // A whole number too large for 64 bits falls through and becomes a double:
      // 9223372036854775808 can be had from Number but not from Integer.
      if (std::from_chars(first, last, value).ec == std::errc()) return JsonValue{value};
    }
    double value = 0;
    if (std::from_chars(first, last, value).ec != std::errc()) return std::nullopt;
    return JsonValue{value};
  }

  std::optional<std::uint32_t> Hex4() {
    if (text_.size() - at_ < 4) return std::nullopt;
    std::uint32_t code = 0;
    const char* first = text_.data() + at_;
    const auto parsed = std::from_chars(first, first + 4, code, 16);
    // from_chars stops at the first character that is no hex digit, so 12G4 would give 12 if the
    // end were not compared.
    if (parsed.ec != std::errc() || parsed.ptr != first + 4) return std::nullopt;
    at_ += 4;
    return code;
  }

  std::optional<std::string> String() {
    if (!Take('"')) return std::nullopt;
    std::string out;
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == '"') {
        ++at_;
        return out;
      }
      if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
      if (c != '\\') {
        const std::size_t length = Utf8SequenceLength(text_.substr(at_));
        if (length == 0) return std::nullopt;
        out.append(text_.substr(at_, length));
        at_ += length;
        continue;
      }
      ++at_;
      if (at_ >= text_.size()) return std::nullopt;
      const char escape = text_[at_++];
      switch (escape) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          std::optional<std::uint32_t> code = Hex4();
          if (!code) return std::nullopt;
          // A low surrogate must not come first; a high one needs its low half as a second escape
          // right after it.
          if (*code >= 0xDC00 && *code <= 0xDFFF) return std::nullopt;
          if (*code >= 0xD800 && *code <= 0xDBFF) {
            if (!Take('\\') || !Take('u')) return std::nullopt;
            const std::optional<std::uint32_t> low = Hex4();
            if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
            // Each half brings ten bits: D83D DE00 gives 10000 + F400 + 200 = 1F600, all in hex.
            code = 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
          }
          AppendUtf8(*code, out);
          break;
        }
        default: return std::nullopt;
      }
    }
    return std::nullopt;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

JsonObject& JsonObject::Set(std::string_view key, JsonValue value) {
  const auto known =
      std::find_if(fields_.begin(), fields_.end(), [&](const auto& field) { return field.first == key; });
  if (known != fields_.end()) {
    known->second = std::move(value);
  } else {
    fields_.emplace_back(std::string(key), std::move(value));
  }
  return *this;
}

// The pointer leads into fields_ and can dangle after a Set that adds a field.
const JsonValue* JsonObject::Find(std::string_view key) const {
  for (const auto& [name, value] : fields_) {
    if (name == key) return &value;
  }
  return nullptr;
}

std::string JsonObject::Text(std::string_view key) const {
  const JsonValue* value = Find(key);
  const std::string* text = value != nullptr ? std::get_if<std::string>(value) : nullptr;
  return text != nullptr ? *text : std::string();
}

// A field of 2.0 holds a double and gives nothing here; Number takes both kinds.
std::optional<std::int64_t> JsonObject::Integer(std::string_view key) const {
  const JsonValue* value = Find(key);
  const std::int64_t* whole = value != nullptr ? std::get_if<std::int64_t>(value) : nullptr;
  return whole != nullptr ? std::optional(*whole) : std::nullopt;
}

std::optional<double> JsonObject::Number(std::string_view key) const {
  const JsonValue* value = Find(key);
  if (value == nullptr) return std::nullopt;
  if (const auto* whole = std::get_if<std::int64_t>(value)) return static_cast<double>(*whole);
  if (const auto* number = std::get_if<double>(value)) return *number;
  return std::nullopt;
}

std::optional<bool> JsonObject::Boolean(std::string_view key) const {
  const JsonValue* value = Find(key);
  const bool* flag = value != nullptr ? std::get_if<bool>(value) : nullptr;
  return flag != nullptr ? std::optional(*flag) : std::nullopt;
}

std::string JsonObject::Encode() const {
  std::string out = "{";
  for (const auto& [key, value] : fields_) {
    if (out.size() > 1) out += ',';
    EncodeString(key, out);
    out += ':';
    EncodeValue(value, out);
  }
  out += '}';
  return out;
}

std::optional<JsonObject> JsonObject::Parse(std::string_view line) {
  // The object holds copies of its strings, so it can outlive line.
  return Parser(line).Object();
}

}  // namespace cli
