// libFuzzer target: the lines a station reads from the pipes of its runs, which hold
// event lines and whatever else a run printed (diagnostics, a crash report). Any line is
// read as an event or refused, and an event that is read is written out again as a line
// that reads as the same event.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "cli/Events.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const std::optional<cli::Event> event = cli::ReadEventLine(line);
  if (!event) return 0;
  if (cli::ReadEventLine(cli::EventLine(*event)) != event) __builtin_trap();
  return 0;
}
