// The files korvane-cli writes, on POSIX systems.

#include "cli/system/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace cli {
namespace {

constexpr const char* kLink = "it is a symbolic link";
constexpr const char* kNotRegular = "it is not a regular file";

std::FILE* Refuse(const std::string& path, const std::string& reason, std::string& error, int fd = -1) {
  error = path + ": " + reason;
  if (fd >= 0) ::close(fd);
  return nullptr;
}

std::string Reason(int code) {
  return std::system_category().message(code);
}

}  // namespace

std::FILE* CreateLogFile(const std::string& path, std::string& error) {
  // A FIFO without a reader would block the open, a terminal or a device would be
  // reached by it: what stands in the file's place is looked at before it is opened.
  struct stat found {};
  if (::lstat(path.c_str(), &found) == 0) {
    if (S_ISLNK(found.st_mode)) return Refuse(path, kLink, error);
    if (!S_ISREG(found.st_mode)) return Refuse(path, kNotRegular, error);
  }
  // 0666 less the umask, as any file the user creates; not emptied before it is known
  // to be a regular file, and never blocking should something else have taken its place.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return Refuse(path, errno == ELOOP ? kLink : Reason(errno), error);
  struct stat opened {};
  if (::fstat(fd, &opened) != 0) return Refuse(path, Reason(errno), error, fd);
  if (!S_ISREG(opened.st_mode)) return Refuse(path, kNotRegular, error, fd);
  if (::ftruncate(fd, 0) != 0) return Refuse(path, Reason(errno), error, fd);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return Refuse(path, Reason(errno), error, fd);
  std::FILE* file = ::fdopen(fd, "w");
  if (file == nullptr) return Refuse(path, Reason(errno), error, fd);
  return file;
}

bool SameFileName(const std::string& a, const std::string& b) {
  return a == b;
}

}  // namespace cli
