#include "serial/PortNumbering.h"

#include <algorithm>
#include <charconv>
#include <string_view>

namespace {

constexpr std::string_view kComPrefix = "COM";
// The Win32 device namespace, in front of port names from COM10 on.
constexpr std::string_view kDeviceNamespace = "\\\\.\\";
constexpr std::string_view kDevicePathPrefix = "/dev/";

// The digits at the start of text as a number; 0 when there are none.
int LeadingNumber(std::string_view text) {
  if (text.empty() || text.front() < '0' || text.front() > '9') return 0;
  int number = 0;
  const auto parsed = std::from_chars(text.data(), text.data() + text.size(), number);
  return parsed.ec == std::errc() ? number : 0;
}

// A port the C library itself names "COMn" (as on Windows) is COMn to the user too.
// This is the one place where a device path maps straight to its number.
std::optional<int> NumberOfComName(std::string_view path) {
  if (!path.starts_with(kComPrefix)) return std::nullopt;
  const std::string_view digits = path.substr(kComPrefix.size());
  const bool allDigits = std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (digits.empty() || !allDigits) return std::nullopt;
  return LeadingNumber(digits);
}

// What a number stays tied to: the stable name where there is one, else the node.
const std::string& Identity(const platform::SerialCandidate& device) {
  return device.stableName.empty() ? device.path : device.stableName;
}

}  // namespace

PortNumbering& PortNumbers() {
  static PortNumbering table;
  return table;
}

int PortNumbering::NumberFor(const platform::SerialCandidate& device) {
  std::lock_guard lock(mutex_);
  auto holderOf = [this](int number) {
    return std::find_if(entries_.begin(), entries_.end(),
                        [number](const NumberedPort& e) { return e.number == number; });
  };

  if (const std::optional<int> own = NumberOfComName(device.path)) {
    if (*own < 1 || *own > kMaxComPorts) return 0;
    if (auto it = holderOf(*own); it != entries_.end()) {
      it->device = device;
    } else {
      entries_.push_back({*own, device});
    }
    return *own;
  }

  const auto known = std::find_if(entries_.begin(), entries_.end(),
                                  [&](const NumberedPort& e) { return Identity(e.device) == Identity(device); });
  if (known != entries_.end()) {
    // The node may have changed (a USB device back from a reboot), the product name too.
    known->device = device;
    return known->number;
  }

  for (int number = 1; number <= kMaxComPorts; ++number) {
    if (holderOf(number) == entries_.end()) {
      entries_.push_back({number, device});
      return number;
    }
  }
  return 0;
}

std::optional<NumberedPort> PortNumbering::Find(int number) const {
  std::lock_guard lock(mutex_);
  for (const NumberedPort& entry : entries_) {
    if (entry.number == number) return entry;
  }
  return std::nullopt;
}

std::optional<std::string> PortNumbering::PathToOpen(int number) const {
  if (const std::optional<NumberedPort> entry = Find(number)) return Identity(entry->device);
  // A port the system names itself is tried also when the list did not show it.
  std::string own = platform::SerialBackend().PathOfComNumber(number);
  if (own.empty()) return std::nullopt;
  return own;
}

std::vector<NumberedPort> PortNumbering::Entries() const {
  std::lock_guard lock(mutex_);
  std::vector<NumberedPort> sorted = entries_;
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.number < b.number; });
  return sorted;
}

void PortNumbering::Clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

int ParseComNumber(const std::string& name) {
  std::string_view text = name;
  if (text.starts_with(kDeviceNamespace)) text.remove_prefix(kDeviceNamespace.size());
  if (!text.starts_with(kComPrefix)) return 0;
  return LeadingNumber(text.substr(kComPrefix.size()));
}

std::string ComPortItemText(const NumberedPort& entry) {
  std::string text = std::string(kComPrefix) + std::to_string(entry.number);
  if (NumberOfComName(entry.device.path)) {
    return entry.device.productName.empty() ? text : text + " (" + entry.device.productName + ")";
  }
  text += " (" + entry.device.path;
  if (!entry.device.productName.empty()) text += ", " + entry.device.productName;
  return text + ")";
}

int NumberForTypedPath(const std::string& path) {
  if (!path.starts_with(kDevicePathPrefix)) return 0;
  return PortNumbers().NumberFor(platform::SerialBackend().Describe(path));
}
