/*
 * Turns a typed name into protocol, host and port, or into nothing when a part is malformed. The
 * scheme is matched first, the rest is split at its last colon, and the port is checked before the
 * host. Only the form of the host is judged; nothing is looked up here.
 */
#include "remote/RemotePortName.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace remote {
namespace {

struct Scheme {
  std::string_view prefix;
  RemoteProtocol protocol;
};
constexpr std::array kSchemes{
    Scheme{"rfc2217://", RemoteProtocol::kRfc2217},
    Scheme{"socket://", RemoteProtocol::kRawTcp},
};

// The longest host name DNS allows, and the longest label within it.
constexpr std::size_t kMaxHostName = 253;
constexpr std::size_t kMaxLabel = 63;
// "ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255"
constexpr std::size_t kMaxIpv6Text = 45;
constexpr std::size_t kMaxPortDigits = 5;

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
bool IsLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsHexDigit(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Letters, digits and inner hyphens, 1 to 63 of them.
bool IsLabel(std::string_view label) {
  if (label.empty() || label.size() > kMaxLabel || label.front() == '-' || label.back() == '-') return false;
  return std::all_of(label.begin(), label.end(), [](char c) { return IsLetter(c) || IsDigit(c) || c == '-'; });
}

// A host name or a dotted IPv4 address: labels joined by single dots.
bool IsHostName(std::string_view host) {
  if (host.empty() || host.size() > kMaxHostName) return false;
  for (;;) {
    // Each pass checks one label and cuts it off with its dot. "a..b" and "host." both fail,
    // because a later pass finds an empty label.
    const std::size_t dot = host.find('.');
    if (!IsLabel(host.substr(0, dot))) return false;
    if (dot == std::string_view::npos) return true;
    host.remove_prefix(dot + 1);
  }
}

// The characters of an IPv6 address; whether they make one is the resolver's to say.
bool IsIpv6Text(std::string_view text) {
  if (text.size() < 2 || text.size() > kMaxIpv6Text || text.find(':') == std::string_view::npos) return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return IsHexDigit(c) || c == ':' || c == '.'; });
}

std::optional<std::uint16_t> PortNumber(std::string_view digits) {
  // Refusing a leading zero rules out both "0" and "080". Five digits give at most 99999, so the
  // conversion below cannot overflow.
  if (digits.empty() || digits.size() > kMaxPortDigits || digits.front() == '0') return std::nullopt;
  if (!std::all_of(digits.begin(), digits.end(), IsDigit)) return std::nullopt;
  unsigned value = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (value < 1 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace

bool HasRemotePortScheme(std::string_view text) {
  return std::any_of(kSchemes.begin(), kSchemes.end(), [&](const Scheme& s) { return text.starts_with(s.prefix); });
}

std::optional<RemotePortAddress> ParseRemotePortName(std::string_view text) {
  const auto scheme =
      std::find_if(kSchemes.begin(), kSchemes.end(), [&](const Scheme& s) { return text.starts_with(s.prefix); });
  if (scheme == kSchemes.end()) return std::nullopt;
  text.remove_prefix(scheme->prefix.size());

  // An IPv6 address has colons of its own, so the last one marks the port: "[::1]:4000" gives
  // "[::1]" and 4000. Without a port, "[::1]" splits into "[:" and "1]", and the port check fails.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  const std::optional<std::uint16_t> port = PortNumber(text.substr(colon + 1));
  if (!port) return std::nullopt;

  if (host.starts_with('[')) {
    if (!host.ends_with(']')) return std::nullopt;
    // A lone "[" has already failed the test for "]", so the size is at least 2 and the
    // subtraction cannot wrap.
    host = host.substr(1, host.size() - 2);
    if (!IsIpv6Text(host)) return std::nullopt;
  } else if (!IsHostName(host)) {
    return std::nullopt;
  }
  return RemotePortAddress{scheme->protocol, std::string(host), *port};
}

}  // namespace remote
