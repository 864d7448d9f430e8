// The two programming procedures: from the application firmware (switch into the
// bootloader first) or from the bootloader, through the menu wake-up to the upload.

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "app/Catalogue.h"
#include "device/Identify.h"
#include "firmware/FileSelect.h"
#include "firmware/Upload.h"
#include "firmware/Ymodem.h"
#include "platform/Clock.h"
#include "resource.h"
#include "serial/ComPort.h"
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

enum class Restarts { kNone, kAfterEachFailure };
enum class WakeResult { kRecognised, kNotRecognised, kReopenFailed };

void Send(std::string_view command) {
  WriteComBytes(reinterpret_cast<const std::uint8_t*>(command.data()), command.size());
}

void SendByte(std::uint8_t byte) {
  WriteComBytes(&byte, 1);
}

void HideProgress(CWnd* dlg) {
  dlg->ProgressSetPos(IDC_PROGRESS, 0);
  dlg->ShowDlgItem(IDC_PROGRESS, SW_HIDE);
  dlg->EnableDlgItem(IDC_PROGRESS, FALSE);
  dlg->UpdateWindow();
  platform::Sleep(kRepaintMs);
}

// Reopens the port and shows the empty progress bar; false when the port cannot be
// reopened.
bool Prepare(CWnd* dlg) {
  if (ReconnectComPort(dlg) == 0) return false;
  dlg->SetDlgItemText(IDC_STATUS, Text(kTextPreparing));
  dlg->ProgressSetRange(IDC_PROGRESS, 0, 0);
  dlg->ProgressSetPos(IDC_PROGRESS, 0);
  dlg->ShowDlgItem(IDC_PROGRESS, SW_SHOW);
  dlg->EnableDlgItem(IDC_PROGRESS, TRUE);
  dlg->UpdateWindow();
  platform::Sleep(kRepaintMs);
  return true;
}

// Tells the application to start the bootloader, and reconnects once the device has
// rebooted; false when the port cannot be reopened.
bool RebootIntoBootloader(CWnd* dlg) {
  Send(kCmdBootloader);
  platform::Sleep(kBootloaderCommandMs);
  PurgeAndCloseComPort();
  platform::Sleep(kRebootMs);
  if (ReconnectComPort(dlg) == 0) return false;
  platform::Sleep(kAfterReopenMs);
  return true;
}

bool SwitchToBootloader(CWnd* dlg) {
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
  return RebootIntoBootloader(dlg);
}

// After an unrecognised menu answer the device is in an unknown state: the burst ends
// whatever it was in the middle of, and the bootloader command reaches the
// application if that is what runs.
bool RestartBootloader(CWnd* dlg) {
  SendByte(kCarriageReturn);
  platform::Sleep(kCommandGapMs);
  // Each NAK goes in a write of its own.
  for (int i = 0; i < kNakBurst; ++i) SendByte(kNak);
  platform::Sleep(kCommandGapMs);
  SendByte(kCarriageReturn);
  platform::Sleep(kAfterBurstMs);
  return RebootIntoBootloader(dlg);
}

// A position that received no byte holds zero and matches no answer.
bool IsMenuAnswer(const std::array<char, kSwitchReplyMax + 1>& reply) {
  const std::string_view answer(reply.data() + kMenuAnswerOffset, kMenuAnswers.front().size());
  return std::ranges::find(kMenuAnswers, answer) != kMenuAnswers.end();
}

WakeResult WakeMenu(CWnd* dlg, Restarts restarts) {
  std::array<char, kSwitchReplyMax + 1> reply{};
  for (int attempt = 0; attempt < kMenuAttempts; ++attempt) {
    std::fill_n(reply.begin() + kMenuAnswerOffset, kMenuAnswers.front().size(), '\0');
    Send(kMenuWake);
    platform::Sleep(kReplyDelayMs);
    ReadComText(reply.data(), kMenuReplyMax);
    PurgeComPort(platform::Purge::kInput);
    platform::Sleep(kCommandGapMs);
    if (IsMenuAnswer(reply)) return WakeResult::kRecognised;
    if (restarts == Restarts::kAfterEachFailure && !RestartBootloader(dlg)) return WakeResult::kReopenFailed;
  }
  return WakeResult::kNotRecognised;
}

// The upload takes copies: the window's thread owns the names.
bool HandOverToUpload(CWnd* dlg) {
  PurgeComPort(platform::Purge::kInput);
  platform::Sleep(kCommandGapMs);
  dlg->SetDlgItemText(IDC_STATUS, Text(kTextRunning));
  PurgeComPort(platform::Purge::kInput);
  platform::Sleep(kCommandGapMs);
  return UploadFirmwareImage(dlg, g_strFirmwarePath, g_strFirmwareFileName) != 0;
}

// The port is closed; the window goes back to choosing a port.
int EndAfterReopenFailure(CWnd* dlg) {
  HideProgress(dlg);
  dlg->EnableDlgItem(IDC_COMPORT, TRUE);
  dlg->EnableDlgItem(IDC_START, FALSE);
  g_nRunState = kRunFailed;
  return 0;
}

// The port stays open; the end of the run resets the window.
int EndWithFailure(CWnd* dlg, int text) {
  dlg->MessageBox(Text(text), Text(kTextError), MB_ICONERROR);
  g_nRunState = kRunFailed;
  return 0;
}

// The port is closed by now.
int EndWithSuccess(CWnd* dlg) {
  HideProgress(dlg);
  dlg->EnableDlgItem(IDC_COMPORT, TRUE);
  dlg->EnableDlgItem(IDC_START, TRUE);
  dlg->SetDlgItemText(IDC_STATUS, Text(kTextDone));
  dlg->MessageBox(Text(kTextSuccess), Text(kTextCompleted), MB_ICONINFORMATION);
  g_nRunState = kRunCompleted;
  return 1;
}

// Menu wake-up and upload; the ending's box when either fails.
int WakeAndUpload(CWnd* dlg, Restarts restarts) {
  switch (WakeMenu(dlg, restarts)) {
    case WakeResult::kReopenFailed: return EndAfterReopenFailure(dlg);
    case WakeResult::kNotRecognised: return EndWithFailure(dlg, kTextBootloaderFailed);
    case WakeResult::kRecognised: break;
  }
  if (!HandOverToUpload(dlg)) return EndWithFailure(dlg, kTextProgrammingFailed);
  return 1;
}

}  // namespace

int CKorvaneThread::ProgramFromApplication() {
  CWnd* dlg = m_pDlg;
  if (!Prepare(dlg) || !SwitchToBootloader(dlg)) return EndAfterReopenFailure(dlg);
  if (WakeAndUpload(dlg, Restarts::kAfterEachFailure) == 0) return 0;

  Send(kMenuStartApplication);
  platform::Sleep(kBeforeCompletionMs);
  PurgeAndCloseComPort();
  return EndWithSuccess(dlg);
}

int CKorvaneThread::ProgramFromBootloader() {
  CWnd* dlg = m_pDlg;
  if (!Prepare(dlg)) return EndAfterReopenFailure(dlg);
  PurgeComPort(platform::Purge::kAll);
  platform::Sleep(kCommandGapMs);
  if (WakeAndUpload(dlg, Restarts::kNone) == 0) return 0;

  platform::Sleep(kBeforeCompletionMs);
  Send(kMenuStartApplication);
  platform::Sleep(kCommandGapMs);
  PurgeComPort(platform::Purge::kAll);
  platform::Sleep(kCommandGapMs);
  PurgeAndCloseComPort();
  return EndWithSuccess(dlg);
}
