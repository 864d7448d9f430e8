#pragma once
// What the simulator tells the person watching it, on stderr: short status lines
// always, and with --log a timed trace of every command, reply, block and answer.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "SimTime.h"

namespace devsim {

class Log {
 public:
  // out may be null: nothing is written (the device logic runs the same).
  Log(std::FILE* out, bool trace) : out_(out), trace_(trace) {}

  void Status(std::string_view text) const;
  void Trace(SimTime now, std::string_view text) const;
  bool Tracing() const { return out_ != nullptr && trace_; }

 private:
  std::FILE* out_;
  bool trace_;
};

// The bytes as a person reads them: printable ASCII as it is, CR and LF as \r and \n,
// the YMODEM control bytes by name, anything else in hex; long runs are shortened.
std::string Readable(const std::uint8_t* data, std::size_t size);
inline std::string Readable(const std::vector<std::uint8_t>& bytes) {
  return Readable(bytes.data(), bytes.size());
}
inline std::string Readable(std::string_view text) {
  return Readable(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

}  // namespace devsim
