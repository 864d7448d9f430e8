#include "serial/PortNumbering.h"

#include <algorithm>
#include <string_view>

#include "platform/ComNames.h"
#include "remote/RemotePortName.h"
#include "serial/PortBackend.h"

namespace {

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

  // A port the system itself names "COMn" (as on Windows) is COMn to the user too.
  // This is the one place where a device path maps straight to its number.
  if (const std::optional<int> own = platform::ComNumberOfName(device.path)) {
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
  std::string own = SerialBackend().PathOfComNumber(number);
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

std::string ComPortItemText(const NumberedPort& entry) {
  std::string text = platform::ComName(entry.number);
  if (platform::ComNumberOfName(entry.device.path)) {
    return entry.device.productName.empty() ? text : text + " (" + entry.device.productName + ")";
  }
  text += " (" + entry.device.path;
  if (!entry.device.productName.empty()) text += ", " + entry.device.productName;
  return text + ")";
}

bool IsTypedPortName(std::string_view text) {
  return platform::IsDevicePath(text) || remote::HasRemotePortScheme(text);
}

int NumberForTypedPath(const std::string& path) {
  if (!IsTypedPortName(path)) return 0;
  if (remote::HasRemotePortScheme(path) && !remote::ParseRemotePortName(path)) return 0;
  return PortNumbers().NumberFor(SerialBackend().Describe(path));
}

std::string ComNameForTypedPath(const std::string& path) {
  const int number = NumberForTypedPath(path);
  return number > 0 ? platform::ComName(number) : std::string();
}
