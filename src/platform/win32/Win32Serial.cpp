#include "platform/win32/Win32Serial.h"

#include "platform/win32/WinApi.h"
// The Win32 API first: the device manager's headers build on it.
#include <initguid.h>
// initguid.h before devguid.h defines the class GUIDs here instead of only naming them.
#include <cfgmgr32.h>
#include <devguid.h>
#include <setupapi.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/ComNames.h"
#include "platform/PortUsers.h"
#include "platform/Shutdown.h"
#include "platform/WinTypes.h"
#include "platform/win32/WideText.h"

namespace platform {
namespace {

using win32::Utf8ToWide;
using win32::WideToUtf8;

// COM1 to COM40, the ports the port list offers.
constexpr int kListedPorts = 40;

// The driver's queues; it may make them larger.
constexpr DWORD kQueueBytes = 256;
// How long a read or write may outlast its time-out before it is cancelled here: the
// driver ends it at the time-out itself, this only guards against one that does not.
constexpr DWORD kDriverGraceMs = 1000;

// What a failed CreateFile tells the user; every other error is kOther.
struct OpenErrorRule {
  DWORD error;
  OpenError meaning;
};
constexpr std::array kOpenErrorRules{
    OpenErrorRule{ERROR_FILE_NOT_FOUND, OpenError::kNoDevice},    // no such port
    OpenErrorRule{ERROR_INVALID_FUNCTION, OpenError::kNoDevice},  // a name without a serial driver behind it
    OpenErrorRule{ERROR_ACCESS_DENIED, OpenError::kInUse},        // another program has the port open
    OpenErrorRule{ERROR_SHARING_VIOLATION, OpenError::kInUse},    // the same, as some drivers say it
};

// n of "COMn" or "\\.\COMn" for a port that can exist; nothing for any other name.
std::optional<int> PortNumberOf(std::string_view path) {
  const std::optional<int> number = ComNumberOfName(path);
  if (!number || *number < 1) return std::nullopt;
  return number;
}

// A string property of a device in the device manager; empty when it has none.
std::wstring DeviceProperty(HDEVINFO devices, SP_DEVINFO_DATA& device, DWORD property) {
  std::array<wchar_t, 256> buffer{};
  DWORD type = 0;
  if (!::SetupDiGetDeviceRegistryPropertyW(devices, &device, property, &type, reinterpret_cast<BYTE*>(buffer.data()),
                                           static_cast<DWORD>(sizeof(wchar_t) * (buffer.size() - 1)), nullptr) ||
      type != REG_SZ) {
    return {};
  }
  return buffer.data();
}

// The port name ("COM5") the device manager gave a device; empty for a device without one.
std::wstring PortNameOf(HDEVINFO devices, SP_DEVINFO_DATA& device) {
  const HKEY key = ::SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
  if (key == INVALID_HANDLE_VALUE) return {};
  std::array<wchar_t, 32> name{};
  DWORD size = static_cast<DWORD>(sizeof(wchar_t) * (name.size() - 1));
  DWORD type = 0;
  const LSTATUS status =
      ::RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(name.data()), &size);
  ::RegCloseKey(key);
  return status == ERROR_SUCCESS && type == REG_SZ ? std::wstring(name.data()) : std::wstring();
}

// The device instance IDs from a device up through its parents: a USB-serial port sits
// below its USB device, through an interface of a composite device or an adapter's bus.
std::vector<std::string> DeviceIdsUpwards(DEVINST device) {
  constexpr int kLevels = 4;
  std::vector<std::string> ids;
  for (int level = 0; level < kLevels; ++level) {
    std::array<wchar_t, MAX_DEVICE_ID_LEN + 1> id{};
    if (::CM_Get_Device_IDW(device, id.data(), static_cast<ULONG>(id.size() - 1), 0) != CR_SUCCESS) break;
    ids.push_back(WideToUtf8(id.data()));
    DEVINST parent = 0;
    if (::CM_Get_Parent(&parent, device, 0) != CR_SUCCESS) break;
    device = parent;
  }
  return ids;
}

struct PortDevice {
  std::string product;
  std::string usbSerialNumber;
};

// What the device manager tells of the machine's COM ports, by number: the name it shows
// them under, and the serial number of the USB device behind them.
std::map<int, PortDevice> DevicesOfPorts() {
  std::map<int, PortDevice> ports;
  const HDEVINFO devices = ::SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
  if (devices == INVALID_HANDLE_VALUE) return ports;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  for (DWORD index = 0; ::SetupDiEnumDeviceInfo(devices, index, &device); ++index) {
    const std::optional<int> number = PortNumberOf(WideToUtf8(PortNameOf(devices, device)));
    if (!number) continue;  // a printer port
    std::wstring name = DeviceProperty(devices, device, SPDRP_FRIENDLYNAME);
    if (name.empty()) name = DeviceProperty(devices, device, SPDRP_DEVICEDESC);
    ports[*number] = {ProductNameOfFriendlyName(WideToUtf8(name), *number),
                      UsbSerialNumberOfDeviceIds(DeviceIdsUpwards(device.DevInst))};
  }
  ::SetupDiDestroyDeviceInfoList(devices);
  return ports;
}

SerialCandidate CandidateOf(int number, const std::map<int, PortDevice>& ports) {
  const auto port = ports.find(number);
  if (port == ports.end()) return {ComName(number), "", ""};
  return {ComName(number), "", port->second.product, port->second.usbSerialNumber};
}

OpenResult Failure(DWORD error, const std::string& what) {
  return {nullptr, OpenErrorOfSystemError(error), what + ": " + win32::SystemErrorText(error)};
}

DWORD WithGrace(std::uint32_t timeoutMs) {
  return static_cast<DWORD>(std::min<std::uint64_t>(std::uint64_t{timeoutMs} + kDriverGraceMs, INFINITE - 1));
}

// Owns a handle until it is handed on.
class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (IsValid()) ::CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool IsValid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE Get() const { return handle_; }
  HANDLE Release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }

 private:
  HANDLE handle_;
};

class Win32SerialPort final : public ISerialPort {
 public:
  // Takes over the port's handle and the event that Close() sets.
  Win32SerialPort(HANDLE port, HANDLE closing) : port_(port), closing_(closing) {}
  ~Win32SerialPort() override { Close(); }
  Win32SerialPort(const Win32SerialPort&) = delete;
  Win32SerialPort& operator=(const Win32SerialPort&) = delete;

  Configured Configure(const LineSettings& settings) override;
  std::optional<std::uint8_t> ReadByte(std::uint32_t timeoutMs) override;
  std::size_t Write(const std::uint8_t* data, std::size_t size, std::uint32_t timeoutMs) override;
  void Purge(platform::Purge what) override;
  void Close() override;
  bool IsGone() const override { return gone_; }

 private:
  // The driver's read and write time-outs as last set; a value of kUnset was never set.
  static constexpr std::uint64_t kUnset = ~std::uint64_t{0};
  struct TimeoutsSet {
    std::uint64_t readMs = kUnset;
    std::uint64_t writeMs = kUnset;
  };

  // Sets the driver's time-outs for one read of a byte or one write, if they differ
  // from those in force. Call with ioMutex_ held.
  void SetTimeouts(std::optional<std::uint32_t> readMs, std::optional<std::uint32_t> writeMs);
  // One overlapped operation: the driver's time-outs set and start(operation) called
  // under ioMutex_, then, unless it completed within the call, Finish. The bytes moved.
  template <typename Start>
  DWORD Run(std::optional<std::uint32_t> readMs, std::optional<std::uint32_t> writeMs, std::uint32_t timeoutMs,
            Start start);
  // Waits for an overlapped operation the driver has accepted; cancels it when the
  // port is closed meanwhile or the driver outlasts the time-out. The bytes moved.
  DWORD Finish(OVERLAPPED& operation, std::uint32_t timeoutMs);
  // An event for one operation's OVERLAPPED, from the port's supply.
  HANDLE TakeEvent();
  void ReturnEvent(HANDLE event);

  HANDLE port_;
  HANDLE closing_;  // manual-reset, set once by Close()
  PortUsers users_;
  std::mutex eventsMutex_;
  std::vector<HANDLE> events_;  // under eventsMutex_
  // Time-outs belong to the handle, not to an operation: they are set and the
  // operation is started under this lock.
  std::mutex ioMutex_;
  TimeoutsSet timeouts_;
  // The driver has refused an operation outright: the device behind the port has gone
  // (an unplugged USB adapter answers every call with an error).
  std::atomic<bool> gone_{false};
};

HANDLE Win32SerialPort::TakeEvent() {
  {
    std::lock_guard lock(eventsMutex_);
    if (!events_.empty()) {
      const HANDLE event = events_.back();
      events_.pop_back();
      return event;  // ReadFile and WriteFile reset it as they begin
    }
  }
  return ::CreateEventW(nullptr, afx::TRUE, afx::FALSE, nullptr);
}

void Win32SerialPort::ReturnEvent(HANDLE event) {
  if (event == nullptr) return;
  std::lock_guard lock(eventsMutex_);
  events_.push_back(event);
}

Configured Win32SerialPort::Configure(const LineSettings& settings) {
  PortUsers::Use use(users_);
  if (!use) return Configured::Refused("the port is closed");
  ::SetupComm(port_, kQueueBytes, kQueueBytes);

  DCB line{};
  line.DCBlength = sizeof line;
  if (!::GetCommState(port_, &line))
    return Configured::Refused("GetCommState: " + win32::SystemErrorText(::GetLastError()));
  line.BaudRate = settings.baudRate;
  line.ByteSize = static_cast<BYTE>(settings.dataBits);
  line.Parity = settings.parity == Parity::kOdd ? ODDPARITY : settings.parity == Parity::kEven ? EVENPARITY : NOPARITY;
  line.StopBits = settings.stopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;
  line.fBinary = afx::TRUE;
  line.fParity = settings.parity != Parity::kNone;
  line.fOutxCtsFlow = settings.flowControl;
  line.fOutxDsrFlow = afx::FALSE;
  line.fDsrSensitivity = afx::FALSE;
  line.fTXContinueOnXoff = afx::TRUE;
  line.fOutX = settings.flowControl;
  line.fInX = settings.flowControl;
  line.fErrorChar = afx::FALSE;
  line.fNull = afx::FALSE;
  line.fAbortOnError = afx::FALSE;  // a line error must not stall every later read until it is cleared
  line.fDtrControl = settings.dtr ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
  line.fRtsControl = settings.flowControl ? RTS_CONTROL_HANDSHAKE
                     : settings.rts       ? RTS_CONTROL_ENABLE
                                          : RTS_CONTROL_DISABLE;
  // The device's replies end in a line feed.
  line.EofChar = '\n';
  line.EvtChar = '\n';
  if (!::SetCommState(port_, &line))
    return Configured::Refused("SetCommState: " + win32::SystemErrorText(::GetLastError()));

  // A port without modem lines (a pseudo-terminal under Wine, some adapters) refuses
  // to set them; that is no reason to refuse the port.
  ::EscapeCommFunction(port_, settings.dtr ? SETDTR : CLRDTR);
  if (!settings.flowControl) ::EscapeCommFunction(port_, settings.rts ? SETRTS : CLRRTS);

  // Check what the driver kept.
  DCB kept{};
  kept.DCBlength = sizeof kept;
  if (!::GetCommState(port_, &kept))
    return Configured::Refused("GetCommState: " + win32::SystemErrorText(::GetLastError()));
  const bool keptAll = kept.BaudRate == line.BaudRate && kept.ByteSize == line.ByteSize && kept.Parity == line.Parity &&
                       kept.StopBits == line.StopBits && kept.fOutxCtsFlow == line.fOutxCtsFlow &&
                       kept.fOutX == line.fOutX && kept.fInX == line.fInX;
  return keptAll ? Configured::Applied() : Configured::Refused("the driver did not keep the line settings");
}

void Win32SerialPort::SetTimeouts(std::optional<std::uint32_t> readMs, std::optional<std::uint32_t> writeMs) {
  TimeoutsSet wanted = timeouts_;
  if (readMs) wanted.readMs = *readMs;
  if (writeMs) wanted.writeMs = *writeMs;
  if (wanted.readMs == timeouts_.readMs && wanted.writeMs == timeouts_.writeMs) return;

  // With the interval at its maximum and no per-byte part, a read of one byte returns
  // as soon as a byte is there (at once when one is waiting) and empty after the
  // constant; a write gives up after its constant.
  COMMTIMEOUTS times{};
  times.ReadIntervalTimeout = MAXDWORD;
  times.ReadTotalTimeoutMultiplier = 0;
  times.ReadTotalTimeoutConstant = wanted.readMs == kUnset ? 0 : static_cast<DWORD>(wanted.readMs);
  times.WriteTotalTimeoutMultiplier = 0;
  times.WriteTotalTimeoutConstant = wanted.writeMs == kUnset ? 0 : static_cast<DWORD>(wanted.writeMs);
  if (::SetCommTimeouts(port_, &times)) timeouts_ = wanted;
}

DWORD Win32SerialPort::Finish(OVERLAPPED& operation, std::uint32_t timeoutMs) {
  const std::array<HANDLE, 2> events{operation.hEvent, closing_};
  const DWORD woken =
      ::WaitForMultipleObjects(static_cast<DWORD>(events.size()), events.data(), afx::FALSE, WithGrace(timeoutMs));
  // Only an overlapped operation can be ended early: a synchronous one would wait out
  // its time-out whatever another thread does.
  if (woken != WAIT_OBJECT_0) ::CancelIoEx(port_, &operation);
  DWORD moved = 0;
  // Waits for the cancellation too: the OVERLAPPED must outlive the operation. A time-out
  // ends the operation with what it moved, reported as success or as ERROR_TIMEOUT; a
  // cancellation as ERROR_OPERATION_ABORTED.
  if (!::GetOverlappedResult(port_, &operation, &moved, afx::TRUE)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_TIMEOUT) return moved;
    if (error != ERROR_OPERATION_ABORTED) gone_ = true;
    return 0;
  }
  return moved;
}

template <typename Start>
DWORD Win32SerialPort::Run(std::optional<std::uint32_t> readMs, std::optional<std::uint32_t> writeMs,
                           std::uint32_t timeoutMs, Start start) {
  OVERLAPPED operation{};
  operation.hEvent = TakeEvent();
  if (operation.hEvent == nullptr) return 0;
  bool completed = false;
  bool pending = false;
  {
    std::lock_guard lock(ioMutex_);
    SetTimeouts(readMs, writeMs);
    completed = start(operation) != 0;
    pending = !completed && ::GetLastError() == ERROR_IO_PENDING;
  }
  if (!completed && !pending) gone_ = true;
  DWORD moved = 0;
  if (completed) {
    // Done within the call (a byte was waiting, the driver took the write at once):
    // nothing to wait for. Under Wine every wait is a trip to its server.
    ::GetOverlappedResult(port_, &operation, &moved, afx::FALSE);
  } else if (pending) {
    moved = Finish(operation, timeoutMs);
  }
  ReturnEvent(operation.hEvent);
  return moved;
}

std::optional<std::uint8_t> Win32SerialPort::ReadByte(std::uint32_t timeoutMs) {
  PortUsers::Use use(users_);
  if (!use) return std::nullopt;
  std::uint8_t byte = 0;
  // A read time-out of 0 asks for what is waiting and no more; Wine waits for a byte
  // all the same. 1 ms comes to the same on both.
  const DWORD count = Run(std::max<std::uint32_t>(timeoutMs, 1), std::nullopt, timeoutMs,
                          [&](OVERLAPPED& operation) { return ::ReadFile(port_, &byte, 1, nullptr, &operation); });
  if (count != 1) return std::nullopt;
  return byte;
}

std::size_t Win32SerialPort::Write(const std::uint8_t* data, std::size_t size, std::uint32_t timeoutMs) {
  PortUsers::Use use(users_);
  if (!use || size == 0) return 0;
  const DWORD count = static_cast<DWORD>(std::min<std::size_t>(size, MAXDWORD));
  // A write time-out of 0 would mean none at all.
  return Run(std::nullopt, std::max<std::uint32_t>(timeoutMs, 1), timeoutMs,
             [&](OVERLAPPED& operation) { return ::WriteFile(port_, data, count, nullptr, &operation); });
}

void Win32SerialPort::Purge(platform::Purge what) {
  PortUsers::Use use(users_);
  if (!use) return;
  constexpr DWORD kInput = PURGE_RXABORT | PURGE_RXCLEAR;
  constexpr DWORD kAll = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;
  ::PurgeComm(port_, what == platform::Purge::kInput ? kInput : kAll);
}

void Win32SerialPort::Close() {
  users_.Close(
      [this] {
        // Stays set, so every wait ends now, also one that has not begun yet.
        ::SetEvent(closing_);
      },
      [this] {
        ::CloseHandle(port_);
        ::CloseHandle(closing_);
        std::lock_guard lock(eventsMutex_);
        for (const HANDLE event : events_) ::CloseHandle(event);
        events_.clear();
        port_ = INVALID_HANDLE_VALUE;
        closing_ = nullptr;
      });
}

}  // namespace

OpenError OpenErrorOfSystemError(std::uint32_t code) {
  for (const auto& rule : kOpenErrorRules) {
    if (rule.error == code) return rule.meaning;
  }
  return OpenError::kOther;
}

std::string ProductNameOfFriendlyName(std::string_view friendlyName, int number) {
  const std::string suffix = " (" + ComName(number) + ")";
  if (friendlyName.ends_with(suffix)) friendlyName.remove_suffix(suffix.size());
  return std::string(friendlyName);
}

std::string UsbSerialNumberOfDeviceIds(const std::vector<std::string>& idsUpwards) {
  for (const std::string& id : idsUpwards) {
    // The USB device itself, not one interface of a composite device.
    if (!id.starts_with("USB\\") || id.find("&MI_") != std::string::npos) continue;
    const std::string instance = id.substr(id.find_last_of('\\') + 1);
    // Windows numbers a device without a serial number of its own by where it is
    // plugged in: "6&2c3a1f7&0&2".
    return instance.find('&') == std::string::npos ? instance : std::string();
  }
  return {};
}

OpenResult Win32SerialBackend::Open(const std::string& path) {
  // A worker still running while the program ends opens nothing any more.
  if (IsShuttingDown()) return {nullptr, OpenError::kNoDevice, "the program is ending"};

  // Nothing but a COM port: under Wine a path such as /dev/ttyS0 would reach the Unix
  // device itself.
  const std::optional<int> number = PortNumberOf(path);
  if (!number) return {nullptr, OpenError::kNoDevice, path + ": not a COM port name"};
  // Always through the device namespace: the short name reaches only COM1 to COM9.
  const std::wstring device = Utf8ToWide(std::string(kDeviceNamespace) + ComName(*number));
  // Share mode 0: no other program may open the port while we have it, and we get
  // ERROR_ACCESS_DENIED while another program has it.
  Handle port(::CreateFileW(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OVERLAPPED, nullptr));
  if (!port.IsValid()) {
    const DWORD error = ::GetLastError();
    return Failure(error, "open " + path);
  }
  Handle closing(::CreateEventW(nullptr, afx::TRUE, afx::FALSE, nullptr));
  if (!closing.IsValid()) {
    const DWORD error = ::GetLastError();
    return Failure(error, "CreateEvent");
  }
  return {std::make_shared<Win32SerialPort>(port.Release(), closing.Release()), OpenError::kNone, {}};
}

std::vector<SerialCandidate> Win32SerialBackend::ListCandidates() {
  const std::map<int, PortDevice> ports = DevicesOfPorts();
  std::vector<SerialCandidate> candidates;
  for (int number = 1; number <= kListedPorts; ++number) candidates.push_back(CandidateOf(number, ports));
  return candidates;
}

SerialCandidate Win32SerialBackend::Describe(const std::string& path) {
  const std::optional<int> number = PortNumberOf(path);
  if (!number) return {path, "", ""};
  return CandidateOf(*number, DevicesOfPorts());
}

std::string Win32SerialBackend::PathOfComNumber(int number) {
  return number >= 1 ? ComName(number) : std::string();
}

ISerialBackend& SystemSerialBackend() {
  static Win32SerialBackend system;
  return system;
}

}  // namespace platform
