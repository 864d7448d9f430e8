#include <algorithm>
#include <array>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/posix/PosixNodeNames.h"
#include "platform/posix/PosixSerial.h"

// The discovery half of the POSIX serial backend: which device nodes are serial ports,
// in what order they are offered, and what udev and sysfs tell about each.

namespace platform {
namespace {

namespace fs = std::filesystem;

// The kinds of serial device node, in the order they are offered: USB adapters
// first, as the device is normally attached through one.
constexpr std::array<std::string_view, 5> kNodeKinds{"ttyUSB", "ttyACM", "ttyAMA", "rfcomm", "ttyS"};
constexpr std::size_t kUartKind = 4;

struct NodeName {
  std::size_t kind;
  unsigned long number;
};

// "ttyUSB10" -> kind ttyUSB, number 10; nothing for a name that is no serial node.
std::optional<NodeName> ParseNodeName(std::string_view name) {
  for (std::size_t kind = 0; kind < kNodeKinds.size(); ++kind) {
    if (!name.starts_with(kNodeKinds[kind])) continue;
    const std::string_view digits = name.substr(kNodeKinds[kind].size());
    const char* end = digits.data() + digits.size();
    unsigned long number = 0;
    const auto parsed = std::from_chars(digits.data(), end, number);
    if (digits.empty() || parsed.ec != std::errc() || parsed.ptr != end) return std::nullopt;
    return NodeName{kind, number};
  }
  return std::nullopt;
}

// A sysfs attribute's text without its line end; empty when there is none.
std::string FirstLineOf(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

std::vector<fs::path> DirectoryEntries(const fs::path& dir) {
  std::vector<fs::path> entries;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
  return entries;
}
}  // namespace

namespace posix {

bool IsUartNode(const std::string& path) {
  auto isUart = [](const fs::path& p) {
    const auto node = ParseNodeName(p.filename().string());
    return node && node->kind == kUartKind;
  };
  std::error_code ec;
  const fs::path target = fs::canonical(path, ec);
  return isUart(path) || (!ec && isUart(target));
}
}  // namespace posix

std::vector<SerialCandidate> PosixSerialBackend::ListCandidates() {
  struct Found {
    NodeName node;
    std::string name;
  };
  std::vector<Found> found;
  for (const fs::path& entry : DirectoryEntries(deviceDir_)) {
    std::string name = entry.filename().string();
    if (const auto node = ParseNodeName(name)) found.push_back({*node, std::move(name)});
  }
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    return std::pair(a.node.kind, a.node.number) < std::pair(b.node.kind, b.node.number);
  });

  std::vector<SerialCandidate> candidates;
  for (const Found& f : found) {
    const std::string path = (fs::path(deviceDir_) / f.name).string();
    UsbDevice usb = UsbDeviceOf(f.name);
    candidates.push_back({path, StableNameOf(path), std::move(usb.product), std::move(usb.serialNumber)});
  }
  return candidates;
}

SerialCandidate PosixSerialBackend::Describe(const std::string& path) {
  std::error_code ec;
  const fs::path target = fs::canonical(path, ec);
  for (SerialCandidate& candidate : ListCandidates()) {
    if (candidate.path == path || candidate.stableName == path) return candidate;
    std::error_code candidateEc;
    const fs::path candidateTarget = fs::canonical(candidate.path, candidateEc);
    if (!ec && !candidateEc && candidateTarget == target) return candidate;
  }
  UsbDevice usb = UsbDeviceOf(fs::path(path).filename().string());
  return {path, StableNameOf(path), std::move(usb.product), std::move(usb.serialNumber)};
}

bool PosixSerialBackend::KnownAbsent(const SerialCandidate& candidate) {
  if (!posix::IsUartNode(candidate.path)) return false;
  // sysfs gives the UART's type as a number; 0 is the kernel's "unknown", a port
  // without hardware.
  std::string node = fs::path(candidate.path).filename().string();
  std::error_code ec;
  const fs::path target = fs::canonical(candidate.path, ec);
  if (!ec && ParseNodeName(target.filename().string())) node = target.filename().string();
  std::ifstream in(fs::path(sysfsRoot_) / "class" / "tty" / node / "type");
  std::string type;
  return std::getline(in, type) && type == "0";
}

std::string PosixSerialBackend::StableNameOf(const std::string& path) const {
  const fs::path byId = fs::path(deviceDir_) / "serial" / "by-id";
  if (fs::path(path).parent_path() == byId) return path;

  std::error_code ec;
  const fs::path target = fs::canonical(path, ec);
  if (ec) return {};
  std::vector<fs::path> links = DirectoryEntries(byId);
  std::sort(links.begin(), links.end());
  for (const fs::path& link : links) {
    std::error_code linkEc;
    const fs::path linkTarget = fs::canonical(link, linkEc);
    if (!linkEc && linkTarget == target) return link.string();
  }
  return {};
}

PosixSerialBackend::UsbDevice PosixSerialBackend::UsbDeviceOf(const std::string& nodeName) const {
  if (nodeName.empty() || nodeName == "." || nodeName == "..") return {};
  // A ttyACM node's device is the USB interface, a ttyUSB node's the adapter's port
  // below it: the product string and the serial number sit a level or two up, next to
  // the vendor ID.
  const fs::path device = fs::path(sysfsRoot_) / "class" / "tty" / nodeName / "device";
  for (const char* up : {"..", "../..", "../../.."}) {
    const fs::path usbDevice = device / up;
    std::error_code ec;
    if (!fs::exists(usbDevice / "idVendor", ec)) continue;
    return {FirstLineOf(usbDevice / "product"), FirstLineOf(usbDevice / "serial")};
  }
  return {};
}
}  // namespace platform
