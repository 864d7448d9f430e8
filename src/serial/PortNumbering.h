#pragma once
// The port numbering: which device each COM number stands for. The user chooses
// "COMn"; each number stands for one device for the life of the process, tied to
// the device's stable name where the system has one, so that a USB device that comes
// back as another node after a reboot keeps its number.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Serial.h"

inline constexpr int kMaxComPorts = 40;

struct NumberedPort {
  int number = 0;
  platform::SerialCandidate device;
};

// Thread-safe: the worker refills the port list while the window may read the numbering.
class PortNumbering {
 public:
  // The number of a device: its number so far, or the next free one; 0 when all 40
  // numbers are taken. A name of the form "COMn" keeps its own number n.
  int NumberFor(const platform::SerialCandidate& device);
  // The device of a number, if the number was given.
  std::optional<NumberedPort> Find(int number) const;
  // Path to open for a number: the stable name when there is one, else the node; for
  // a number no listing has given, the system's own port n where it names its ports
  // COMn (ISerialBackend::PathOfComNumber).
  std::optional<std::string> PathToOpen(int number) const;
  // In ascending number order.
  std::vector<NumberedPort> Entries() const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::vector<NumberedPort> entries_;
};

// The process's numbering.
PortNumbering& PortNumbers();

// The text of a list item: "COM1 (/dev/ttyUSB0, FT232R USB UART)", "COM2 (/dev/ttyS0)"
// without a product name; for a port the system itself calls COM3, "COM3 (USB Serial
// Device)" with its device name, plain "COM3" without one.
std::string ComPortItemText(const NumberedPort& entry);

// Whether a text is a port typed in full rather than a COM name: a device path
// ("/dev/ttyUSB0") or a remote port, well formed or not (rfc2217://HOST:PORT,
// socket://HOST:PORT).
bool IsTypedPortName(std::string_view text);

// Numbers a port typed in full (IsTypedPortName); 0 when the name is malformed or no
// number is free.
int NumberForTypedPath(const std::string& path);
// The COM name that NumberForTypedPath gives a port typed in full ("COM5"); empty when
// it gives none.
std::string ComNameForTypedPath(const std::string& path);
