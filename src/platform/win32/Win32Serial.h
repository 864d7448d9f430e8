#pragma once
// Serial ports of Windows: the communications devices COM1, COM2, ...
//
// A port is opened for exclusive use (share mode 0) and for overlapped I/O. A read
// or write waits for its own completion or for Close() from another thread, which
// cancels it at once; the time-outs themselves are the driver's (SetCommTimeouts).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Serial.h"

namespace platform {

class Win32SerialBackend final : public ISerialBackend {
 public:
  // "COM7" or "\\.\COM7" (every port is opened through the device namespace, which
  // also reaches COM10 and above); any other name is no device.
  OpenResult Open(const std::string& path) override;
  // COM1 to COM40 as "COM1" ... "COM40", whether they exist or not (the port list
  // opens each to find out), with the device's name from the device manager where
  // it has one.
  std::vector<SerialCandidate> ListCandidates() override;
  SerialCandidate Describe(const std::string& path) override;
  // The system names its ports itself: "COMn" for any n from 1 on.
  std::string PathOfComNumber(int number) override;
};

// What a failed CreateFile's GetLastError() code means for the port.
OpenError OpenErrorOfSystemError(std::uint32_t code);

// The device manager's friendly name of port n without the " (COMn)" that Windows
// appends to it: "USB Serial Device (COM5)" -> "USB Serial Device".
std::string ProductNameOfFriendlyName(std::string_view friendlyName, int number);

// The serial number of the USB device behind a port, from the device instance IDs of the
// port's device and its parents (the port's own first): the last part of the first
// USB device's ID ("USB\VID_0403&PID_6001\A50285BI" -> "A50285BI"), unless Windows made
// that part up for a device without a serial number. Empty for a port on no USB device.
std::string UsbSerialNumberOfDeviceIds(const std::vector<std::string>& idsUpwards);

}  // namespace platform
