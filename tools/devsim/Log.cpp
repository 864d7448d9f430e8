/*
 * Formats the simulator's messages and the byte dumps that go into them. Both writers return at
 * once without an output, so callers need no check, and both flush each line so that it shows
 * immediately.
 */
#include "Log.h"

namespace devsim {

void Log::Status(std::string_view text) const {
  if (out_ == nullptr) return;
  std::fprintf(out_, "devsim: %.*s\n", static_cast<int>(text.size()), text.data());
  std::fflush(out_);
}

void Log::Trace(SimTime now, std::string_view text) const {
  if (!Tracing()) return;
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
  // Cut to whole microseconds, not rounded: 1,234,567,890 ns prints as 1.234567.
  std::fprintf(out_, "[%6lld.%06lld] %.*s\n", static_cast<long long>(us / 1'000'000),
               static_cast<long long>(us % 1'000'000), static_cast<int>(text.size()), text.data());
  std::fflush(out_);
}

std::string Readable(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kShown = 48;
  std::string out = "\"";
  for (std::size_t i = 0; i < size && i < kShown; ++i) {
    const std::uint8_t byte = data[i];
    switch (byte) {
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '"': out += "\\\""; break;
      // Doubled, so that a backslash in the data is not taken for one of the escapes written here.
      case '\\': out += "\\\\"; break;
      case 0x01: out += "<SOH>"; break;
      case 0x02: out += "<STX>"; break;
      case 0x04: out += "<EOT>"; break;
      case 0x06: out += "<ACK>"; break;
      case 0x15: out += "<NAK>"; break;
      case 0x18: out += "<CAN>"; break;
      default:
        if (byte >= 0x20 && byte < 0x7F) {
          out += static_cast<char>(byte);
        } else {
          static constexpr char kHex[] = "0123456789ABCDEF";
          out += "\\x";
          out += kHex[byte >> 4];
          out += kHex[byte & 0x0F];
        }
    }
  }
  out += '"';
  // The limit counts input bytes, not characters written: of 133 bytes 48 are shown, then the full
  // count.
  if (size > kShown) out += " ... (" + std::to_string(size) + " bytes)";
  return out;
}

}  // namespace devsim
