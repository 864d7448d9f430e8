#pragma once
// The port of --port as the connection check takes it.

#include <string>

namespace cli {

// "COM3" as the connection check reads it, for a COM name from --list, a device path or
// a remote port (rfc2217://HOST:PORT, socket://HOST:PORT); empty when the text is none of
// them or a malformed remote port. Nothing is opened: a COM name is found by the port
// list's numbering without probing, so that only the chosen port is ever opened.
std::string ChosenPort(const std::string& port);

}  // namespace cli
