// Choosing a port: the connection check behind the combo box.

#include <cstdlib>

#include "app/Catalogue.h"
#include "device/Identify.h"
#include "firmware/FileSelect.h"
#include "resource.h"
#include "serial/ComPort.h"
#include "serial/PortNames.h"
#include "ui/OstrelDlg.h"
#include "worker/KorvaneThread.h"

namespace {

constexpr int kOpenAttempts = 5;
// The edit field is read with room for 14 characters.
constexpr std::size_t kTypedTextMax = 14;

bool HasCom(const std::string& text) {
  return text.find("COM") != std::string::npos;
}

bool IsDevicePath(const std::string& text) {
  return text.rfind("/dev/", 0) == 0;
}

}  // namespace

COstrelDlg::CheckResult COstrelDlg::CheckConnection(const std::string& chosen) {
  // The number starts at the fourth character: the digits after "COM" of a list item.
  g_nComPort = chosen.size() > 3 ? std::atoi(chosen.c_str() + 3) : 0;
  if (g_nComPort < 1) {
    MessageBox(Text(kTextBadPort), Text(kTextError), MB_ICONERROR);
    return CheckResult::kBadNumber;
  }

  m_stStatus.SetWindowText(Text(kTextChecking));

  bool connected = false;
  bool quiet = false;  // one error box is enough
  for (int attempt = 0; attempt < kOpenAttempts && !connected; ++attempt) {
    if (OpenComPort(this, quiet ? 0 : 1) != 0) {
      m_cbComPort.SetWindowText(chosen);
      m_cbComPort.EnableWindow(FALSE);
      connected = true;
    } else {
      quiet = true;
    }
  }

  if (!connected) {
    m_stStatus.SetWindowText(Text(kTextConnectionError));
    return CheckResult::kConnectFailed;
  }

  m_stStatus.SetWindowText(Text(kTextConnected));
  if (IdentifyDevice(this) == 0 || SelectFirmwareFile(this) == 0) {
    m_cbComPort.EnableWindow(TRUE);
    m_btnExit.EnableWindow(TRUE);
    return CheckResult::kRefused;
  }
  return CheckResult::kAccepted;
}

void COstrelDlg::OnCbnSelendokComPort() {
  if (IsKorvaneThreadRunning()) return;  // the port belongs to the running worker

  g_nComPort = 0;
  m_btnExit.EnableWindow(FALSE);

  const int index = m_cbComPort.GetCurSel();
  const std::string chosen = index >= 0 ? m_cbComPort.GetLBText(index) : std::string();
  if (!HasCom(chosen)) {
    MessageBox(Text(kTextBadPort), Text(kTextError), MB_ICONERROR);
    return;
  }

  const CheckResult result = CheckConnection(chosen);
  if (result != CheckResult::kAccepted && result != CheckResult::kConnectFailed) return;

  m_btnExit.EnableWindow(TRUE);
  CKorvaneThread* worker = BeginKorvaneThread(this);
  // The worker opens the port again itself; it must find it closed.
  CloseComPort();
  if (worker != nullptr) worker->ResumeThread();
}

void COstrelDlg::OnBnClickedOk() {
  if (GetFocusId() != IDC_COMPORT) {
    OnOK();
    return;
  }
  if (IsKorvaneThreadRunning()) return;

  m_btnExit.EnableWindow(FALSE);
  g_nComPort = 0;

  std::string chosen = m_cbComPort.GetWindowText();
  if (IsDevicePath(chosen)) {
    // A device node typed by hand is tried as a port of its own.
    const int number = NumberForTypedPath(chosen);
    chosen = number > 0 ? "COM" + std::to_string(number) : std::string();
  } else if (chosen.size() > kTypedTextMax) {
    chosen.resize(kTypedTextMax);
  }
  if (!HasCom(chosen)) {
    MessageBox(Text(kTextBadPort), Text(kTextError), MB_ICONERROR);
    return;
  }

  switch (CheckConnection(chosen)) {
    case CheckResult::kAccepted:
    case CheckResult::kConnectFailed:
      m_btnStart.EnableWindow(TRUE);
      m_btnExit.EnableWindow(TRUE);
      break;
    case CheckResult::kBadNumber:
    case CheckResult::kRefused: break;
  }
}
