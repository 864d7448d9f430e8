#include "cli/run/PortChoice.h"

#include "platform/ComNames.h"
#include "platform/remote/RemotePortName.h"
#include "serial/PortList.h"
#include "serial/PortNumbering.h"

namespace cli {

std::string ChosenPort(const std::string& port) {
  if (port.starts_with("/dev/") || platform::HasRemotePortScheme(port)) {
    const int number = NumberForTypedPath(port);
    return number > 0 ? "COM" + std::to_string(number) : std::string();
  }
  if (port.starts_with("COM") && platform::ParseComNumber(port) > 0) {
    // Opening the other ports to list them would raise their DTR and RTS lines, and that
    // can reset the boards behind them.
    NumberPortsWithoutOpening();
    return port;
  }
  return {};
}

}  // namespace cli
