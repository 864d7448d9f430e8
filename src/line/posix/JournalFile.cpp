#include "line/JournalFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/posix/Descriptor.h"

namespace line {
namespace {

bool Fail(std::string& error, const std::string& what, int code) {
  error = what + ": " + std::system_category().message(code);
  return false;
}

// fsync that a file on a disk must pass; a terminal or a pipe (EINVAL) has no disk.
bool PutOnDisk(int fd) {
  int result = 0;
  do {
    result = ::fsync(fd);
  } while (result != 0 && errno == EINTR);
  return result == 0 || errno == EINVAL;
}

// A new file is on the disk only once its folder's entry for it is: best effort, the
// record itself is already there.
void PutFolderEntryOnDisk(const std::string& path) {
  std::string folder = std::filesystem::path(path).parent_path().string();
  if (folder.empty()) folder = ".";
  const platform::Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.Get() >= 0) PutOnDisk(dir.Get());
}

}  // namespace

bool AppendRecord(const std::string& path, std::string_view headWhenEmpty, std::string_view record,
                  std::string& error) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(error, "open " + path, errno);
  platform::Descriptor file(fd);

  // The lock spans the size check and the write: of two processes that find the file
  // empty, only the first writes the header. It is released with the close.
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return Fail(error, "lock " + path, errno);
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0) return Fail(error, "stat " + path, errno);
  const bool empty = status.st_size == 0;
  std::string text;
  if (empty) text = headWhenEmpty;
  text += record;

  // O_APPEND puts each write at the end; under the lock the record's pieces follow one
  // another even if the system takes it in more than one.
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t count = ::write(fd, text.data() + written, text.size() - written);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return Fail(error, "write " + path, errno);
    if (count == 0) return Fail(error, "write " + path, EIO);
    written += static_cast<std::size_t>(count);
  }
  if (!PutOnDisk(fd)) return Fail(error, "fsync " + path, errno);
  if (empty) PutFolderEntryOnDisk(path);
  // A close can report a write that failed late (on a network file system).
  if (::close(file.Release()) != 0) return Fail(error, "close " + path, errno);
  return true;
}

}  // namespace line
