// libFuzzer target: the chosen file name against a filter, and the version field of
// a path. Both take whatever the user's file system holds.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "firmware/FileSelect.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);

  // The first byte chooses where the filter ends and the name begins.
  const std::size_t split = size == 0 ? 0 : 1 + data[0] % size;
  const std::string filter = size == 0 ? std::string() : input.substr(1, split - 1);
  const std::string name = input.substr(split);
  for (const int result : {MatchFileFilter(name, filter), MatchFileFilter(input, kFirmwareFilter)}) {
    if (result != 0 && result != 1) __builtin_trap();
  }

  if (std::isnan(FirmwareVersionFromPath(input))) __builtin_trap();
  return 0;
}
