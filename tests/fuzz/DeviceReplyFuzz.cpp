// libFuzzer target: the version read from whatever the device answered.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "device/Identify.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view reply(reinterpret_cast<const char*>(data), size);
  // A version is a finite number; anything unreadable is 0.
  if (!std::isfinite(VersionFromReply(reply))) __builtin_trap();
  return 0;
}
