#include <unistd.h>

#include <array>
#include <climits>

#include "platform/Host.h"

namespace platform {

std::string HostName() {
  std::array<char, HOST_NAME_MAX + 1> name{};
  // A name cut to the buffer need not end in a NUL.
  if (::gethostname(name.data(), name.size() - 1) != 0) return {};
  return name.data();
}

}  // namespace platform
