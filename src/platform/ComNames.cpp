#include "platform/ComNames.h"

#include <algorithm>
#include <charconv>

namespace platform {
namespace {

constexpr std::string_view kDigits = "0123456789";
constexpr std::string_view kBlanks = " \t";

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// The digits at the start of text as a number; 0 when there are none or they are too
// many for an int.
int LeadingNumber(std::string_view text) {
  if (text.empty() || !IsDigit(text.front())) return 0;
  int number = 0;
  const auto parsed = std::from_chars(text.data(), text.data() + text.size(), number);
  return parsed.ec == std::errc() ? number : 0;
}

std::string_view WithoutLeadingBlanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kBlanks);
  return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

std::string_view WithoutDeviceNamespace(std::string_view name) {
  if (name.starts_with(kDeviceNamespace)) name.remove_prefix(kDeviceNamespace.size());
  return name;
}

}  // namespace

std::string ComName(int number) {
  return std::string(kComPrefix) + std::to_string(number);
}

bool ContainsComPrefix(std::string_view text) {
  return text.find(kComPrefix) != std::string_view::npos;
}

bool IsDevicePath(std::string_view text) {
  return text.starts_with(kDevicePathPrefix);
}

std::optional<int> ComNumberOfName(std::string_view name) {
  name = WithoutDeviceNamespace(name);
  if (!name.starts_with(kComPrefix)) return std::nullopt;
  const std::string_view digits = name.substr(kComPrefix.size());
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), IsDigit)) return std::nullopt;
  return LeadingNumber(digits);
}

int ParseComNumber(std::string_view text) {
  if (!text.starts_with(kComPrefix)) return 0;
  text = WithoutLeadingBlanks(text.substr(kComPrefix.size()));
  const std::string_view digits = text.substr(0, text.find_first_not_of(kDigits));
  const std::string_view rest = text.substr(digits.size());
  const std::string_view description = WithoutLeadingBlanks(rest);
  // A list item goes on with a blank and its description in brackets, perhaps cut short.
  const bool listItem = description.size() < rest.size() && description.starts_with('(');
  if (!description.empty() && !listItem) return 0;
  return LeadingNumber(digits);
}

}  // namespace platform
