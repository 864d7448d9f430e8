#pragma once
// The JSON of korvane-cli's event lines: one flat object per line, whose values are
// strings, whole numbers, numbers, booleans or null. Nothing nests, so nothing more is
// needed, and a station reads its devices' lines with the same code that wrote them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace cli {

using JsonValue = std::variant<std::nullptr_t, bool, std::int64_t, double, std::string>;

class JsonObject {
 public:
  // Adds a field, or replaces the value of one of that name; fields keep their order.
  JsonObject& Set(std::string_view key, JsonValue value);
  // A string, never the boolean a pointer would otherwise become.
  JsonObject& Set(std::string_view key, const char* text) { return Set(key, JsonValue{std::string(text)}); }
  JsonObject& Set(std::string_view key, std::nullptr_t) { return Set(key, JsonValue{nullptr}); }

  const JsonValue* Find(std::string_view key) const;
  // The string of a field; empty when there is none or it holds something else.
  std::string Text(std::string_view key) const;
  std::optional<std::int64_t> Integer(std::string_view key) const;
  // A whole number or a number.
  std::optional<double> Number(std::string_view key) const;
  std::optional<bool> Boolean(std::string_view key) const;

  // One line, without its line feed. Strings come out as valid UTF-8 whatever they hold:
  // a byte that is no part of a UTF-8 sequence becomes U+FFFD.
  std::string Encode() const;
  // Nothing unless line is exactly one object of this kind (white space around it is allowed).
  static std::optional<JsonObject> Parse(std::string_view line);

  const std::vector<std::pair<std::string, JsonValue>>& Fields() const { return fields_; }

 private:
  std::vector<std::pair<std::string, JsonValue>> fields_;
};

}  // namespace cli
