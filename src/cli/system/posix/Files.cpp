// The files korvane-cli writes, on POSIX systems.

#include "cli/system/Files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace cli {
namespace {

std::string Reason(int error) {
  return std::system_category().message(error);
}

}  // namespace

std::FILE* CreateLogFile(const std::string& path, std::string& error) {
  // 0666 less the umask, as any file the user creates.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    const int code = errno;
    error = path + ": " + (code == ELOOP ? "it is a symbolic link" : Reason(code));
    return nullptr;
  }
  std::FILE* file = ::fdopen(fd, "w");
  if (file == nullptr) {
    error = path + ": " + Reason(errno);
    ::close(fd);
  }
  return file;
}

}  // namespace cli
