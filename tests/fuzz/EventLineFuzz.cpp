// libFuzzer target: the lines a station reads from the pipes of its runs, which hold
// event lines and whatever else a run printed (diagnostics, a crash report). Any line is
// read or refused, and one that is read is written out again as a line that reads the
// same.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "cli/Json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const std::optional<cli::JsonObject> object = cli::JsonObject::Parse(line);
  if (!object) return 0;
  const std::optional<cli::JsonObject> again = cli::JsonObject::Parse(object->Encode());
  if (!again || again->Fields() != object->Fields()) __builtin_trap();
  return 0;
}
