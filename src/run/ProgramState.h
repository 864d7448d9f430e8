#pragma once
// What the window's thread and the worker share, in one place. The program's own names
// for it (g_hComPort, g_nRunState, ...) are references to the fields.
//
// The two threads hand the work over by the order of events: the window's thread
// identifies the device and accepts the file, then starts the worker, which reads what
// was decided. Only the port, the run state and the program mode are used by two
// threads at the same time; the port holder is locked, the other two are atomic.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/Serial.h"

// The shared port. Closed at start. A port taken out of it by a close stops any read
// or write that another thread is blocked in.
class SharedPort {
 public:
  bool IsValid() const;
  std::shared_ptr<platform::ISerialPort> Get() const;
  // Stores a port that an open has returned. Once the program has begun to shut down
  // (platform::BeginShutdown) the port is closed instead and false returned.
  bool Set(std::shared_ptr<platform::ISerialPort> port);
  // Empties the holder and returns what it held.
  std::shared_ptr<platform::ISerialPort> Take();

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<platform::ISerialPort> port_;
};

// Run states.
inline constexpr int kRunNone = 0;
inline constexpr int kRunClosing = 1;
inline constexpr int kRunFailed = 2;  // the attempt failed, or the user asked to abort
inline constexpr int kRunCompleted = 3;

// What answered the identification.
inline constexpr std::int32_t kTypeBootloader = 0;
inline constexpr std::int32_t kTypeApplication = 1;
inline constexpr std::int32_t kTypeNone = 2;

// How a run has to program the device.
inline constexpr std::uint8_t kModeNone = 0;
inline constexpr std::uint8_t kModeBootloader = 1;
inline constexpr std::uint8_t kModeApplication = 2;

struct ProgramState {
  // The one open port. Window thread: opened by the connection check, closed when the
  // worker starts and on exit. Worker: reopened, closed. Either thread's port list
  // closes it before probing.
  SharedPort comPort;
  // n of the chosen COMn, 0 until chosen. Written by the window thread's port choice;
  // read by both threads' opens.
  std::int32_t comPortNumber = 0;
  // Catalogue row. Written once by the window's initialisation; read by both threads.
  int language = 0;
  // kRun*. Window thread: none when a worker starts, closing on exit, failed on abort.
  // Worker: failed or completed at the end of a procedure, none again when it ends.
  std::atomic<int> runState{kRunNone};
  // kType* of the last identification. Written by the window thread's identification;
  // read by its file check and, during a run, by the worker's upload, which checks the
  // image's content again by the same rule.
  std::int32_t deviceType = 0;
  // kMode*. Written by the window thread's check and read by its file check; read by
  // the worker to choose its procedure, and by korvane-cli's report of an interrupt.
  std::atomic<std::uint8_t> programMode{kModeNone};
  // Version the device reported. Window thread only: identification and file check.
  double deviceVersion = 0.0;
  // Name (no directory) of the last chosen file that matched the filter, and the full
  // path of the accepted one. Written by the window thread's check, copied by the worker.
  std::string firmwareFileName;
  std::string firmwarePath;
  // The image in memory during an upload. Worker only.
  std::uint8_t* firmwareImage = nullptr;

  // Everything as at start; an open port is closed at once, without the pauses of the
  // program's close sequences.
  void Reset();
};

extern ProgramState g_state;

inline SharedPort& g_hComPort = g_state.comPort;
inline std::int32_t& g_nComPort = g_state.comPortNumber;
inline int& g_nLanguage = g_state.language;
inline std::atomic<int>& g_nRunState = g_state.runState;
inline std::int32_t& g_nDeviceType = g_state.deviceType;
inline std::atomic<std::uint8_t>& g_nProgramMode = g_state.programMode;
inline double& g_dDeviceVersion = g_state.deviceVersion;
inline std::string& g_strFirmwareFileName = g_state.firmwareFileName;
inline std::string& g_strFirmwarePath = g_state.firmwarePath;
inline std::uint8_t*& g_pFirmwareImage = g_state.firmwareImage;
