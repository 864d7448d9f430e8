#pragma once
// Serial ports of a POSIX system: termios device nodes such as /dev/ttyUSB0.
//
// A port is opened for exclusive use (an advisory lock on the descriptor, which holds
// even for root, plus TIOCEXCL) and used without blocking: a read or write waits in
// poll() on the device and on a wake-up descriptor, so that Close() from another
// thread ends it at once.

#include <string>
#include <vector>

#include "platform/Serial.h"

namespace platform {

class PosixSerialBackend final : public ISerialBackend {
 public:
  // deviceDir holds the device nodes and the udev links (serial/by-id); sysfsRoot is
  // where the kernel describes the devices. Both are the system's by default.
  explicit PosixSerialBackend(std::string deviceDir = "/dev", std::string sysfsRoot = "/sys");

  OpenResult Open(const std::string& path) override;
  // /dev/ttyUSB*, /dev/ttyACM*, /dev/ttyAMA*, /dev/rfcomm*, /dev/ttyS*, in that order
  // of kinds and by number within a kind (ttyUSB2 before ttyUSB10).
  std::vector<SerialCandidate> ListCandidates() override;
  SerialCandidate Describe(const std::string& path) override;
  // A ttyS node whose UART the kernel reports as of unknown type.
  bool KnownAbsent(const SerialCandidate& candidate) override;

 private:
  // The by-id link that leads to the same device as path, or empty.
  std::string StableNameOf(const std::string& path) const;
  struct UsbDevice {
    std::string product;
    std::string serialNumber;
  };
  // The USB product string and serial number of a node (by its name, e.g. "ttyACM0");
  // empty where it has none.
  UsbDevice UsbDeviceOf(const std::string& nodeName) const;

  std::string deviceDir_;
  std::string sysfsRoot_;
};

// What a user who may not open the device node at path does to get the right: on a
// system that gives serial ports to a group, join that group.
std::string AccessAdvice(const std::string& path);

}  // namespace platform
