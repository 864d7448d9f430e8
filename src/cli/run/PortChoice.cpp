#include "cli/run/PortChoice.h"

#include "platform/ComNames.h"
#include "remote/RemotePortName.h"
#include "serial/PortList.h"
#include "serial/PortNumbering.h"

namespace cli {

std::string ChosenPort(const std::string& port) {
  if (IsTypedPortName(port)) return ComNameForTypedPath(port);
  if (platform::ParseComNumber(port) > 0) {
    // Opening the other ports to list them would raise their DTR and RTS lines, and that
    // can reset the boards behind them.
    NumberPortsWithoutOpening();
    return port;
  }
  return {};
}

PortChoice ChoosePort(const std::string& port) {
  PortChoice choice;
  choice.chosen = ChosenPort(port);
  if (!choice.chosen.empty()) return choice;
  const bool remote = remote::HasRemotePortScheme(port);
  choice.refusal = Say(remote ? CliText::kBadRemotePort : CliText::kUnknownPort);
  choice.status = remote ? kExitPort : kExitUsage;
  return choice;
}

}  // namespace cli
