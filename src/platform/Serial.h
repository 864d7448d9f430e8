#pragma once
// The serial-device interface: what the program needs of a serial port, with a
// backend per system (posix/PosixSerial: termios device nodes; win32/Win32Serial: COM
// ports), the ports on other machines (remote/) and, in the tests, a scripted fake.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

enum class Parity { kNone, kOdd, kEven };

struct LineSettings {
  std::uint32_t baudRate = 9600;
  int dataBits = 8;
  Parity parity = Parity::kNone;
  int stopBits = 1;
  // No RTS/CTS and no XON/XOFF when false.
  bool flowControl = false;
  // Level of the modem-control outputs after the open.
  bool dtr = false;
  bool rts = false;
};

// What Configure() made of the line settings.
struct Configured {
  bool applied = false;
  // Why not, when they were not applied, in words fit for the user's error line and the
  // trace: what refused them and how ("the server set the baud rate to 9600, not 230400").
  std::string reason;

  static Configured Applied() { return {true, {}}; }
  static Configured Refused(std::string why) { return {false, std::move(why)}; }
  explicit operator bool() const { return applied; }
};

enum class Purge {
  kInput,  // discard what was received and not yet read
  kAll,    // discard both directions
};

// One open serial port. Every operation may be called from any thread; Close() may
// be called while another thread is blocked in ReadByte() or Write(): that call then
// returns at once, and the descriptor is released only after it has left.
class ISerialPort {
 public:
  virtual ~ISerialPort() = default;

  // Applies the line settings; not applied, with the reason, when the driver or the
  // server refused them (the port stays open).
  virtual Configured Configure(const LineSettings& settings) = 0;
  // Returns the next byte as soon as one is there; nothing when none arrived within
  // timeoutMs, when the port is closed, or when the device has gone.
  virtual std::optional<std::uint8_t> ReadByte(std::uint32_t timeoutMs) = 0;
  // Writes the bytes, giving up after timeoutMs; returns the count written.
  virtual std::size_t Write(const std::uint8_t* data, std::size_t size, std::uint32_t timeoutMs) = 0;
  virtual void Purge(Purge what) = 0;
  // Idempotent.
  virtual void Close() = 0;
  // True once the device behind the port has gone (hung up, unplugged, its connection
  // lost): only a new open can reach it again. A port that cannot tell says false.
  virtual bool IsGone() const = 0;
};

enum class OpenError {
  kNone,
  kInUse,     // another program holds the port
  kNoDevice,  // there is no such device
  kNoAccess,  // the user may not open it (the reason says how to get the right)
  kOther,     // any other reason (configuration, ...)
};

struct OpenResult {
  std::shared_ptr<ISerialPort> port;  // set when error is kNone
  OpenError error = OpenError::kNone;
  std::string reason;  // the system's reason, for the developer
  // An open that succeeded without something it asked the system for: what, and why.
  // For the trace; the port is used as it is.
  std::string remark{};
};

// A serial device node the system offers.
struct SerialCandidate {
  std::string path;         // device node, e.g. /dev/ttyUSB0
  std::string stableName;   // persistent alias (udev by-id link) or empty
  std::string productName;  // USB product string or empty
  // The USB device's serial number where the system tells it, or empty.
  std::string usbSerialNumber{};
};

class ISerialBackend {
 public:
  virtual ~ISerialBackend() = default;
  // Opens the device for exclusive use. Nothing is configured yet.
  virtual OpenResult Open(const std::string& path) = 0;
  // Candidates in the order they are to be numbered; includes nodes that may turn
  // out to be absent when opened.
  virtual std::vector<SerialCandidate> ListCandidates() = 0;
  // Describes a path the user typed (stable name and product where known).
  virtual SerialCandidate Describe(const std::string& path) = 0;
  // Whether the system says, without the candidate being opened, that no device is
  // behind it (a UART node the kernel keeps without hardware). False where only an
  // open can tell.
  virtual bool KnownAbsent(const SerialCandidate& /*candidate*/) { return false; }
  // Where the system itself names its ports COM1, COM2, ... (Windows): the path of
  // port n, also one that no listing has found. Empty where the COM numbers are the
  // program's own and come only from the port list.
  virtual std::string PathOfComNumber(int /*number*/) { return {}; }
};

// The system's own backend (the POSIX one on /dev, or the Win32 COM ports): defined by
// the one platform file that is built.
ISerialBackend& SystemSerialBackend();

}  // namespace platform
