#pragma once
// A named pipe (FIFO) in the file system, the kind of file a reader waits on for
// ever. POSIX systems have them; Windows file systems do not.

#include <filesystem>

namespace fakes {

bool FileSystemHasNamedPipes();
// Throws when the pipe cannot be made.
void MakeNamedPipe(const std::filesystem::path& path);

}  // namespace fakes
