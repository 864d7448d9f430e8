#pragma once
// The device's end of the line: the master side of a pseudo-terminal pair, whose slave
// side is the serial port the program opens; and the symbolic link that gives it a
// stable name.

#include <memory>
#include <string>

namespace devsim {

class PseudoTerminal {
 public:
  // A new pair in raw mode at 230400 baud, 8N2; nullptr with the reason in error.
  static std::unique_ptr<PseudoTerminal> Create(std::string& error);
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  int Fd() const { return master_; }
  // The slave's path, e.g. /dev/pts/5.
  const std::string& Path() const { return path_; }
  // True while a program has the terminal open.
  bool HostAttached() const;
  // Raw line settings again for the next program, whatever the last one left behind.
  void ResetLineSettings() const;
  // The line as the program set it: "230400 8N2", "9600 7E1 RTS/CTS", ...
  std::string LineSettingsText() const;

 private:
  PseudoTerminal(int master, std::string path) : master_(master), path_(std::move(path)) {}

  int master_;
  std::string path_;
};

class TerminalLink {
 public:
  explicit TerminalLink(std::string path) : path_(std::move(path)) {}
  ~TerminalLink() { Remove(); }
  TerminalLink(const TerminalLink&) = delete;
  TerminalLink& operator=(const TerminalLink&) = delete;

  // Points the link at target, replacing an earlier link in one step. An existing file
  // that is no symbolic link is left alone (false, with the reason).
  bool PointTo(const std::string& target, std::string& error);
  // Removes the link if it is still a symbolic link.
  void Remove();
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  bool made_ = false;
};

}  // namespace devsim
