#pragma once
// The port of --port as the connection check takes it.

#include <string>

#include "cli/CliTexts.h"

namespace cli {

// "COM3" as the connection check reads it, for a COM name from --list, a device path or
// a remote port (rfc2217://HOST:PORT, socket://HOST:PORT); empty when the text is none of
// them or a malformed remote port. Nothing is opened: a COM name is found by the port
// list's numbering without probing, so that only the chosen port is ever opened.
std::string ChosenPort(const std::string& port);

// ChosenPort's answer, or why korvane-cli takes no port for the text: the refusal in the
// user's language (the name itself is not echoed, it may hold anything) and its exit
// status, the port error for a malformed remote port and the usage error otherwise.
struct PortChoice {
  std::string chosen;
  std::string refusal;
  ExitCode status = kExitDone;
};
PortChoice ChoosePort(const std::string& port);

}  // namespace cli
