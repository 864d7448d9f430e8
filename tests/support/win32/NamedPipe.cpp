#include "NamedPipe.h"

#include <stdexcept>

namespace fakes {

bool FileSystemHasNamedPipes() {
  return false;
}

void MakeNamedPipe(const std::filesystem::path& path) {
  throw std::logic_error("no named pipes in a Windows file system: " + path.string());
}

}  // namespace fakes
