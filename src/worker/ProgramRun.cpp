// The two programming procedures: from the application firmware (switch into the
// bootloader first) or from the bootloader, through the menu wake-up to the upload.

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "device/Identify.h"
#include "firmware/Upload.h"
#include "firmware/Ymodem.h"
#include "platform/Clock.h"
#include "run/LineTrace.h"
#include "serial/PortOperations.h"
#include "serial/Reconnect.h"
#include "worker/KorvaneThread.h"

namespace {

// Bootloader menu: "A" is no menu choice and only makes the menu answer; "3" starts
// the application.
constexpr std::string_view kMenuWake = "A";
constexpr std::string_view kMenuStartApplication = "3";

// Bytes 2 to 6 of the menu's answer to "A" that show a bootloader is listening.
// Their first byte tells them apart.
constexpr std::size_t kMenuAnswerOffset = 2;
constexpr std::array<std::string_view, 3> kMenuAnswers = {
    "=====",  // the menu's frame line
    "valid",  // "Invalid Number": the menu refusing the choice
    "CCCCC",  // a YMODEM receiver still asking for a transfer
};
constexpr std::size_t kMenuReplyMax = 8;
constexpr int kMenuAttempts = 5;

// The application's whole answer to "\r?version\r" is taken off the line, unread.
constexpr std::size_t kSwitchReplyMax = 128;

// The bootloader restart burst: a CR, 512 NAKs, a CR.
constexpr std::uint8_t kCarriageReturn = 0x0D;
constexpr int kNakBurst = 512;

constexpr std::uint32_t kRepaintMs = 1;
constexpr std::uint32_t kCommandGapMs = 10;
// The port has just been reopened; the device gets time before the first command.
constexpr std::uint32_t kBeforeSwitchMs = 2000;
constexpr std::uint32_t kReplyDelayMs = 100;
// The application acts on "\r!bootloader\r" before the port is closed.
constexpr std::uint32_t kBootloaderCommandMs = 1000;
// The device reboots into its bootloader while the port stays closed.
constexpr std::uint32_t kRebootMs = 9000;
constexpr std::uint32_t kAfterReopenMs = 500;
constexpr std::uint32_t kAfterBurstMs = 500;
constexpr std::uint32_t kBeforeCompletionMs = 500;

// A device whose menu never answers: the switch, then five wake-ups each with a restart,
// every step with a silent reply and a reboot, and a reconnection after each reboot.
constexpr std::uint32_t kRebootDeviceMs =
    kBootloaderCommandMs + kPurgeSettleMs + kFullCloseSettleMs + kRebootMs + kAfterReopenMs;
constexpr std::uint32_t kSwitchDeviceMs =
    kBeforeSwitchMs + 3 * kCommandGapMs + kReplyDelayMs + kReadTimeoutMs + kRebootDeviceMs;
constexpr std::uint32_t kWakeWithRestartDeviceMs =
    kReplyDelayMs + kReadTimeoutMs + 3 * kCommandGapMs + kAfterBurstMs + kRebootDeviceMs;
static_assert(kSwitchDeviceMs + kMenuAttempts * kWakeWithRestartDeviceMs <= kBootloaderSwitchDeviceMs &&
                  1 + kMenuAttempts == kBootloaderSwitchReconnections,
              "the bootloader switch is quiet for longer than the worker says");

enum class Restarts { kNone, kAfterEachFailure };
enum class WakeResult { kRecognised, kNotRecognised, kReopenFailed };

void Send(std::string_view command) {
  WriteComBytes(reinterpret_cast<const std::uint8_t*>(command.data()), command.size());
}

void SendByte(std::uint8_t byte) {
  WriteComBytes(&byte, 1);
}

void HideProgress(IRunView& view) {
  view.HideProgress();
  platform::Sleep(kRepaintMs);
}

// Reopens the port and shows the empty progress bar; false when the port cannot be
// reopened.
bool Prepare(IRunView& view) {
  if (ReconnectComPort(view) == 0) return false;
  view.ShowStatus(kTextPreparing);
  view.ShowProgress(0);
  platform::Sleep(kRepaintMs);
  return true;
}

// Tells the application to start the bootloader, and reconnects once the device has
// rebooted; false when the port cannot be reopened.
bool RebootIntoBootloader(IRunView& view) {
  TraceNote("switching the device into its bootloader; the port stays closed while it restarts");
  Send(kCmdBootloader);
  platform::Sleep(kBootloaderCommandMs);
  PurgeAndCloseComPort();
  platform::Sleep(kRebootMs);
  if (ReconnectComPort(view) == 0) return false;
  platform::Sleep(kAfterReopenMs);
  return true;
}

bool SwitchToBootloader(IRunView& view) {
  platform::Sleep(kBeforeSwitchMs);
  PurgeComPort(platform::Purge::kAll);
  platform::Sleep(kCommandGapMs);
  Send(kCmdReturn);
  platform::Sleep(kCommandGapMs);
  Send(kCmdVersion);
  platform::Sleep(kReplyDelayMs);
  std::array<char, kSwitchReplyMax + 1> reply{};
  ReadComText(reply.data(), kSwitchReplyMax);
  Send(kCmdReturn);
  platform::Sleep(kCommandGapMs);
  return RebootIntoBootloader(view);
}

// After an unrecognised menu answer the device is in an unknown state: the burst ends
// whatever it was in the middle of, and the bootloader command reaches the
// application if that is what runs.
bool RestartBootloader(IRunView& view) {
  TraceNote("bootloader restart: CR, 512 NAK, CR, then the bootloader command");
  SendByte(kCarriageReturn);
  platform::Sleep(kCommandGapMs);
  // Each NAK goes in a write of its own.
  for (int i = 0; i < kNakBurst; ++i) SendByte(kNak);
  platform::Sleep(kCommandGapMs);
  SendByte(kCarriageReturn);
  platform::Sleep(kAfterBurstMs);
  return RebootIntoBootloader(view);
}

// A position that received no byte holds zero and matches no answer.
bool IsMenuAnswer(const std::array<char, kSwitchReplyMax + 1>& reply) {
  const std::string_view answer(reply.data() + kMenuAnswerOffset, kMenuAnswers.front().size());
  return std::ranges::find(kMenuAnswers, answer) != kMenuAnswers.end();
}

WakeResult WakeMenu(IRunView& view, Restarts restarts) {
  std::array<char, kSwitchReplyMax + 1> reply{};
  for (int attempt = 0; attempt < kMenuAttempts; ++attempt) {
    std::fill_n(reply.begin() + kMenuAnswerOffset, kMenuAnswers.front().size(), '\0');
    Send(kMenuWake);
    platform::Sleep(kReplyDelayMs);
    ReadComText(reply.data(), kMenuReplyMax);
    PurgeComPort(platform::Purge::kInput);
    platform::Sleep(kCommandGapMs);
    if (IsMenuAnswer(reply)) {
      TraceNote("the bootloader's menu answered");
      return WakeResult::kRecognised;
    }
    TraceNote("no menu answer to \"A\" (attempt " + std::to_string(attempt + 1) + " of " +
              std::to_string(kMenuAttempts) + ")");
    if (restarts == Restarts::kAfterEachFailure && !RestartBootloader(view)) return WakeResult::kReopenFailed;
  }
  return WakeResult::kNotRecognised;
}

// The upload takes copies: the window's thread owns the names.
bool HandOverToUpload(IRunView& view) {
  PurgeComPort(platform::Purge::kInput);
  platform::Sleep(kCommandGapMs);
  view.ShowStatus(kTextRunning);
  PurgeComPort(platform::Purge::kInput);
  platform::Sleep(kCommandGapMs);
  return UploadFirmwareImage(view, g_strFirmwarePath, g_strFirmwareFileName) != 0;
}

// The port is closed; the window goes back to choosing a port.
int EndAfterReopenFailure(IRunView& view) {
  HideProgress(view);
  view.AllowPortChoice(true);
  view.AllowStart(false);
  g_nRunState = kRunFailed;
  return 0;
}

// The port stays open; the end of the run resets the window.
int EndWithFailure(IRunView& view, TextEntry text) {
  view.ShowNotice(ErrorNotice({text}));
  g_nRunState = kRunFailed;
  return 0;
}

// The port is closed by now.
int EndWithSuccess(IRunView& view) {
  HideProgress(view);
  view.AllowPortChoice(true);
  view.AllowStart(true);
  view.ShowStatus(kTextDone);
  view.ShowNotice({NoticeKind::kInformation, kTextCompleted, {kTextSuccess}});
  g_nRunState = kRunCompleted;
  return 1;
}

// Menu wake-up and upload; the ending's box when either fails.
int WakeAndUpload(IRunView& view, Restarts restarts) {
  switch (WakeMenu(view, restarts)) {
    case WakeResult::kReopenFailed: return EndAfterReopenFailure(view);
    case WakeResult::kNotRecognised: return EndWithFailure(view, kTextBootloaderFailed);
    case WakeResult::kRecognised: break;
  }
  if (!HandOverToUpload(view)) return EndWithFailure(view, kTextProgrammingFailed);
  return 1;
}

}  // namespace

int CKorvaneThread::ProgramFromApplication() {
  IRunView& view = *m_pDlg;
  if (!Prepare(view) || !SwitchToBootloader(view)) return EndAfterReopenFailure(view);
  if (WakeAndUpload(view, Restarts::kAfterEachFailure) == 0) return 0;

  Send(kMenuStartApplication);
  platform::Sleep(kBeforeCompletionMs);
  PurgeAndCloseComPort();
  return EndWithSuccess(view);
}

int CKorvaneThread::ProgramFromBootloader() {
  IRunView& view = *m_pDlg;
  if (!Prepare(view)) return EndAfterReopenFailure(view);
  PurgeComPort(platform::Purge::kAll);
  platform::Sleep(kCommandGapMs);
  if (WakeAndUpload(view, Restarts::kNone) == 0) return 0;

  platform::Sleep(kBeforeCompletionMs);
  Send(kMenuStartApplication);
  platform::Sleep(kCommandGapMs);
  PurgeComPort(platform::Purge::kAll);
  platform::Sleep(kCommandGapMs);
  PurgeAndCloseComPort();
  return EndWithSuccess(view);
}
