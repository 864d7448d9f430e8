// The terminal on POSIX systems.

#include "cli/system/Terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace cli {

bool IsLiveTerminal(std::FILE* stream) {
  return ::isatty(::fileno(stream)) != 0;
}

int TerminalColumns(std::FILE* stream) {
  winsize size{};
  if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

}  // namespace cli
