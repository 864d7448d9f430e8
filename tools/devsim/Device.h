#pragma once
// The simulated Quendralovix: its application firmware with the text command interface,
// its bootloader with the menu, and the bootloader's YMODEM receiver. It does no I/O: the
// simulator hands it the host's bytes and the time, and takes its output and its events.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Log.h"
#include "Outbox.h"
#include "SimTime.h"
#include "YmodemReceiver.h"

namespace devsim {

enum class DeviceState { kApplication, kBootloader };

struct DeviceSettings {
  DeviceState start = DeviceState::kApplication;
  std::string version = "1.02";   // the application's version, the fourth word of its reply
  SimTime rebootTime = Ms(1000);  // silent between "\r!bootloader\r" and the bootloader's menu
  SimTime startTime = Ms(0);      // silent between "3" and the application running
  bool keepVersion = false;       // after an upload "3" starts the old version all the same
  // A unit on a line leaves it this long after its restart into the application ...
  std::optional<SimTime> leaveAfter;
  // ... or, never restarted, this long after the host last did something to it other than
  // asking its version (or after it arrived).
  std::optional<SimTime> stay;
  bool silent = false;               // answers nothing at all
  bool shortReply = false;           // the version reply has four characters
  bool longReply = false;            // the version reply is longer than 63 bytes
  unsigned garbageReplies = 0;       // the first version replies are noise
  bool menuNeverRecognised = false;  // the bootloader's answers never look like its menu
  ReceiverSettings receiver;
};

enum class DeviceEvent {
  kRebootStarted,   // the device has left the line for a restart
  kRebootFinished,  // the bootloader or the application runs again
  kFileReceived,    // a whole image arrived (ReceivedName, ReceivedImage, ReceivedDataPhase)
  kUploadCompleted,
  kUploadFailed,
  kLinkCut,  // the device dropped off the line for good
  kLeft,     // the unit has been taken off the line
};

class Device {
 public:
  Device(const DeviceSettings& settings, const Log& log);

  void PowerOn(SimTime now);
  void Receive(std::uint8_t byte, SimTime now);
  void Advance(SimTime now);
  // The next moment at which the device does something without being sent a byte.
  std::optional<SimTime> NextDeadline() const;
  // What the device has sent by now.
  std::vector<Piece> TakeOutput(SimTime now) { return outbox_.Take(now); }
  std::vector<DeviceEvent> TakeEvents();

  // During a restart: whether it is the one into the bootloader.
  bool RestartsIntoBootloader() const { return restartIntoBootloader_; }
  const std::string& ReceivedName() const { return receivedName_; }
  const std::vector<std::uint8_t>& ReceivedImage() const { return receivedImage_; }
  const DataPhase& ReceivedDataPhase() const { return receivedDataPhase_; }

 private:
  enum class Mode { kApplication, kRestarting, kMenu, kReceiving, kHung, kGone };

  void ApplicationByte(std::uint8_t byte, SimTime now);
  void RunCommand(const std::string& command, SimTime now);
  std::string VersionReply();
  void StartApplication();
  void StartBootloader(SimTime now);
  void MenuByte(std::uint8_t byte, SimTime now);
  void ShowMenu(SimTime now);
  const char* Menu() const;
  void WatchReceiver(SimTime now);
  void Restart(SimTime now, SimTime duration, bool intoBootloader);
  void Say(SimTime now, const std::string& text);
  void Enter(Mode mode);
  // When the unit leaves the line, if it ever does.
  std::optional<SimTime> LeaveTime() const;

  DeviceSettings settings_;
  const Log& log_;
  Outbox outbox_;
  std::vector<DeviceEvent> events_;

  Mode mode_ = Mode::kApplication;
  std::string version_;
  std::string command_;
  bool commandOverflow_ = false;
  unsigned versionReplies_ = 0;
  SimTime restartEnd_{0};
  bool restartIntoBootloader_ = true;
  SimTime arrived_{0};
  std::optional<SimTime> lastAttention_;  // the host's last byte that was no version request
  std::optional<SimTime> applicationRestarted_;
  std::optional<YmodemReceiver> receiver_;
  unsigned filesReported_ = 0;
  std::string receivedName_;
  std::vector<std::uint8_t> receivedImage_;
  DataPhase receivedDataPhase_;
  std::optional<std::string> receivedVersion_;  // from the name of the image received last
};

// The version in a firmware file name: the four characters after "FIRMWARE_V" (any case),
// with a 'P' in second place standing for the point ("..._FIRMWARE_V1P05.bin" -> "1.05").
std::optional<std::string> VersionFromFileName(const std::string& name);

}  // namespace devsim
