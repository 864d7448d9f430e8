/*
 * Simulates the device's end of the line: an application that answers commands, and a bootloader
 * whose menu can take an image by YMODEM. The caller starts it with PowerOn, then passes in each
 * byte and the passing of time; no clock is read here, and NextDeadline tells when to call Advance
 * next. The current mode decides who handles a byte, replies leave through the outbox, and events
 * gather until TakeEvents fetches them. The name of a received file yields the version that the
 * application reports after menu choice 3.
 */
#include "Device.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace devsim {
namespace {

// The menu has "=====" from its third byte on, which is one of the answers the program
// takes for the menu. The bootloader never names the device: a reply to "?version"
// with the device's name in it is the application's.
constexpr char kMenu[] = "\r\n=====  Bootloader  =====\r\n 1: Download image\r\n 3: Start application\r\n";
constexpr char kInvalidChoice[] = "Invalid Number\r\n";
// --menu-never: the same dialogue with answers in which the program finds nothing it knows
// at bytes 2 to 6; "Invalid Number" is still in the text, so the bootloader is still identified.
constexpr char kOddMenu[] = "\r\n-----  Bootloader  -----\r\n 1: Download image\r\n 3: Start application\r\n";
constexpr char kOddInvalidChoice[] = "\r\n> Invalid Number, choose 1 or 3\r\n";

constexpr char kReceiverReady[] = "Waiting for the image by YMODEM ... (press 'a' to abort)\r\n";
constexpr char kStartingApplication[] = "Starting the application ...\r\n";

// A version reply is this head, the version and one of the two tails: version 1.05 gives
// "Quendralovix Korvane firmware 1.05,build 7".
constexpr char kVersionReplyHead[] = "Quendralovix Korvane firmware ";
constexpr char kVersionReplyTail[] = ",build 7\r\n";
constexpr char kLongReplyTail[] = ",build 7 (bootloader 2.10, hardware revision C, serial number 0004711)\r\n";
constexpr char kGarbageReply[] = "\x7F\xFE#%~x j*&@ kq!7 \x81zz 5.5\r\n";
constexpr char kUnknownCommand[] = "Unknown command\r\n";

constexpr char kBootloaderCommand[] = "!bootloader";
constexpr char kVersionCommand[] = "?version";
constexpr std::size_t kCommandLimit = 64;

// The file name comes from the sender and may hold any byte, so control characters and bytes from
// 0x7F up become '?' before it reaches the line or the log.
std::string Printable(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) c = '?';
  }
  return out;
}

// What the bootloader prints when a transfer has ended, and the status line for the person
// watching.
struct Ending {
  std::string text;
  std::string status;
};

// WatchReceiver calls this only for a session that has ended with the device still on the line;
// running, hung and cut sessions return before it.
Ending EndingOf(const YmodemReceiver& receiver) {
  switch (receiver.Result()) {
    case ReceiverResult::kCompleted:
      // A session can end properly without having carried a file, and that is not reported as an
      // image.
      if (!receiver.FileComplete()) return {"\r\nNo image received\r\n", "upload ended without a file"};
      return {"\r\nImage received: " + Printable(receiver.FileName()) + ", " + std::to_string(receiver.Image().size()) +
                  " bytes\r\n",
              "upload completed"};
    case ReceiverResult::kRefusedTooLarge:
      return {"\r\nImage too large for the flash (" + std::to_string(kFlashSize) + " bytes at most)\r\n",
              "upload refused: the image is larger than the flash"};
    case ReceiverResult::kCancelledBySender:
      return {"\r\nDownload cancelled by the sender\r\n", "upload cancelled by the sender"};
    case ReceiverResult::kAbortedByUser: return {"\r\nDownload aborted\r\n", "upload aborted with 'a'"};
    default: return {"\r\nDownload aborted\r\n", "upload cancelled by the device"};
  }
}

}  // namespace

// Takes the four characters after "FIRMWARE_V", found in any case:
// "x_Quendralovix_FIRMWARE_V1P05.bin" gives "1P05" and so "1.05". Other letters among the four, as
// in "12AB", give nothing.
std::optional<std::string> VersionFromFileName(const std::string& name) {
  std::string upper = name;
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  const auto at = upper.find("FIRMWARE_V");
  // 14 is the ten characters of the mark plus the four of the field, so the field below is always
  // complete and its second character exists.
  if (at == std::string::npos || upper.size() < at + 14) return std::nullopt;
  std::string field = name.substr(at + 10, 4);
  if (field[1] == 'P' || field[1] == 'p') field[1] = '.';
  if (!std::all_of(field.begin(), field.end(),
                   [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == '.'; })) {
    return std::nullopt;
  }
  return field;
}

Device::Device(const DeviceSettings& settings, const Log& log)
    : settings_(settings), log_(log), version_(settings.version) {
  if (settings_.silent) outbox_.Mute();
}

// Has to come first: it sets the arrival time, from which LeaveTime counts until something else
// has claimed the device's attention.
void Device::PowerOn(SimTime now) {
  arrived_ = now;
  if (settings_.start == DeviceState::kBootloader) {
    StartBootloader(now);
  } else {
    StartApplication();
  }
}

// Time is brought up to date first, so a restart that is over or a departure that is due takes
// effect before the byte is handled. During a restart, when hung or when gone, the byte is lost.
void Device::Receive(std::uint8_t byte, SimTime now) {
  Advance(now);
  switch (mode_) {
    case Mode::kApplication: ApplicationByte(byte, now); break;
    case Mode::kMenu: MenuByte(byte, now); break;
    case Mode::kReceiving:
      lastAttention_ = now;
      receiver_->Receive(byte, now);
      WatchReceiver(now);
      break;
    case Mode::kRestarting:
    case Mode::kHung:
    case Mode::kGone: break;
  }
}

void Device::Advance(SimTime now) {
  if (mode_ == Mode::kRestarting && now >= restartEnd_) {
    events_.push_back(DeviceEvent::kRebootFinished);
    if (restartIntoBootloader_) {
      // Continues from the planned end and not from now, so a late call doesn't shift the device's
      // timing.
      StartBootloader(restartEnd_);
    } else {
      // Starts the count for leaveAfter. PowerOn doesn't set it, so a device that begins in its
      // application isn't affected by that setting before a restart.
      applicationRestarted_ = restartEnd_;
      StartApplication();
    }
  }
  if (mode_ == Mode::kReceiving) {
    receiver_->Advance(now);
    WatchReceiver(now);
  }
  // Comes last, so a transfer that ends at this very moment is still reported before the device
  // goes.
  if (const auto leave = LeaveTime(); leave && now >= *leave && mode_ != Mode::kGone) {
    log_.Status("the unit has been taken off the line");
    outbox_.Mute();
    Enter(Mode::kGone);
    events_.push_back(DeviceEvent::kLeft);
  }
}

// Once the application has restarted, leaveAfter goes before stay. Otherwise the stay runs from
// the last attention: with a stay of 10 and attention at 4, the device leaves at 14. During a
// restart it doesn't leave.
std::optional<SimTime> Device::LeaveTime() const {
  if (mode_ == Mode::kRestarting || mode_ == Mode::kGone) return std::nullopt;
  if (applicationRestarted_ && settings_.leaveAfter) return *applicationRestarted_ + *settings_.leaveAfter;
  if (settings_.stay) return lastAttention_.value_or(arrived_) + *settings_.stay;
  return std::nullopt;
}

// The earliest of the next output, the end of a restart, the receiver's deadline and the
// departure; nothing when none is pending.
std::optional<SimTime> Device::NextDeadline() const {
  std::optional<SimTime> next = outbox_.NextDue();
  auto consider = [&next](std::optional<SimTime> t) {
    if (t && (!next || *t < *next)) next = t;
  };
  if (mode_ == Mode::kRestarting) consider(restartEnd_);
  if (mode_ == Mode::kReceiving) consider(receiver_->NextDeadline());
  consider(LeaveTime());
  return next;
}

// Hands the events over and empties the list, so each is delivered once.
std::vector<DeviceEvent> Device::TakeEvents() {
  return std::exchange(events_, {});
}

// The application reads commands framed by CR; a lone CR is no command.
void Device::ApplicationByte(std::uint8_t byte, SimTime now) {
  // Dropping LF lets a command end in CR LF as well as in CR alone.
  if (byte == '\n') return;
  if (byte != '\r') {
    if (command_.size() < kCommandLimit) {
      command_ += static_cast<char>(byte);
    } else {
      commandOverflow_ = true;
    }
    return;
  }
  std::string command = std::exchange(command_, {});
  // The bytes past the limit were dropped; the dots mark the command as cut in the trace and keep
  // it from matching a known one.
  if (std::exchange(commandOverflow_, false)) command += "...";
  if (!command.empty()) RunCommand(command, now);
}

void Device::RunCommand(const std::string& command, SimTime now) {
  log_.Trace(now, "application: command " + Readable(command));
  if (command == kVersionCommand) {
    Say(now, VersionReply());
    return;
  }
  // Stands after the version query, so asking for the version again and again doesn't prolong the
  // device's stay.
  lastAttention_ = now;
  if (command == kBootloaderCommand) {
    log_.Status("restarting into the bootloader");
    Restart(now, settings_.rebootTime, true);
  } else {
    Say(now, kUnknownCommand);
  }
}

// Only sets the restart going; Advance completes it once the end time is reached.
void Device::Restart(SimTime now, SimTime duration, bool intoBootloader) {
  restartEnd_ = now + duration;
  restartIntoBootloader_ = intoBootloader;
  Enter(Mode::kRestarting);
  events_.push_back(DeviceEvent::kRebootStarted);
}

std::string Device::VersionReply() {
  // Counts every query: with garbageReplies at 2 the first two answers are garbage and the third
  // is real. Garbage goes before the short reply, and the short before the long.
  if (versionReplies_++ < settings_.garbageReplies) return kGarbageReply;
  if (settings_.shortReply) return "Quen";
  return kVersionReplyHead + version_ + (settings_.longReply ? kLongReplyTail : kVersionReplyTail);
}

void Device::StartApplication() {
  Enter(Mode::kApplication);
  log_.Status("application firmware " + version_ + " running");
}

void Device::StartBootloader(SimTime now) {
  Enter(Mode::kMenu);
  log_.Status("bootloader running");
  ShowMenu(now);
}

void Device::MenuByte(std::uint8_t byte, SimTime now) {
  if (byte == '1' || byte == '3') lastAttention_ = now;
  if (byte == '1') {
    log_.Trace(now, "bootloader: choice 1, download");
    Say(now, kReceiverReady);
    // A new receiver for each download, so nothing of an earlier session remains. It must exist
    // before the mode changes, because Receive and Advance use it unchecked in that mode.
    receiver_.emplace(settings_.receiver, outbox_, log_);
    filesReported_ = 0;
    Enter(Mode::kReceiving);
    log_.Status("bootloader waiting for an image");
    receiver_->Start(now);
    return;
  }
  if (byte == '3') {
    log_.Trace(now, "bootloader: choice 3, start the application");
    Say(now, kStartingApplication);
    // The version is used up here, even when keepVersion ignores it. Without a version in the
    // file's name the old one stays.
    const std::optional<std::string> received = std::exchange(receivedVersion_, std::nullopt);
    if (received && !settings_.keepVersion) version_ = *received;
    log_.Status("restarting into the application");
    Restart(now, settings_.startTime, false);
    return;
  }
  log_.Trace(now, "bootloader: " + Readable(&byte, 1) + " is no menu choice");
  Say(now, std::string(settings_.menuNeverRecognised ? kOddInvalidChoice : kInvalidChoice) + Menu());
}

void Device::ShowMenu(SimTime now) {
  Say(now, Menu());
}

const char* Device::Menu() const {
  return settings_.menuNeverRecognised ? kOddMenu : kMenu;
}

void Device::WatchReceiver(SimTime now) {
  const YmodemReceiver& receiver = *receiver_;
  // The file is copied as soon as the count changes, not at the session's end, so it is kept even
  // if the session fails afterwards.
  if (receiver.FilesReceived() != filesReported_) {
    filesReported_ = receiver.FilesReceived();
    receivedName_ = receiver.FileName();
    receivedImage_ = receiver.Image();
    receivedDataPhase_ = receiver.LastDataPhase();
    receivedVersion_ = VersionFromFileName(receivedName_);
    log_.Status("received " + Printable(receivedName_) + " (" + std::to_string(receivedImage_.size()) + " bytes)");
    events_.push_back(DeviceEvent::kFileReceived);
  }
  switch (receiver.Result()) {
    case ReceiverResult::kRunning: return;
    case ReceiverResult::kHung:
      log_.Status("the device hangs and answers nothing any more");
      outbox_.Mute();
      // A hung device sends no event for the upload; whoever waits has to notice the silence.
      Enter(Mode::kHung);
      return;
    case ReceiverResult::kLinkCut:
      log_.Status("the device drops off the line");
      outbox_.Mute();
      Enter(Mode::kGone);
      events_.push_back(DeviceEvent::kLinkCut);
      events_.push_back(DeviceEvent::kUploadFailed);
      return;
    default: break;
  }
  // Both are needed: a session completed without a file counts as a failed upload.
  const bool completed = receiver.Result() == ReceiverResult::kCompleted && receiver.FileComplete();
  const Ending ending = EndingOf(receiver);
  log_.Status(ending.status);
  Say(now, ending.text + Menu());
  events_.push_back(completed ? DeviceEvent::kUploadCompleted : DeviceEvent::kUploadFailed);
  Enter(Mode::kMenu);
}

void Device::Say(SimTime now, const std::string& text) {
  log_.Trace(now, "device says " + Readable(text));
  outbox_.Send(now, text);
}

// Every change of mode goes through here, which drops a half-received command so that it can't
// join up with bytes that arrive after a restart.
void Device::Enter(Mode mode) {
  mode_ = mode;
  command_.clear();
  commandOverflow_ = false;
}

}  // namespace devsim
