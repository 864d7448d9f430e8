#include "NamedPipe.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace fakes {

bool FileSystemHasNamedPipes() {
  return true;
}

void MakeNamedPipe(const std::filesystem::path& path) {
  if (::mkfifo(path.c_str(), 0600) != 0) throw std::system_error(errno, std::generic_category(), path.string());
}

}  // namespace fakes
