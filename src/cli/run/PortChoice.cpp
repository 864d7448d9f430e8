#include "cli/run/PortChoice.h"

#include "platform/ComNames.h"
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

}  // namespace cli
