// Choosing a port: the connection check behind the combo box.

#include "app/Catalogue.h"
#include "platform/ComNames.h"
#include "resource.h"
#include "serial/PortNumbering.h"
#include "ui/OstrelDlg.h"
#include "worker/KorvaneThread.h"

using namespace afx;

namespace {

// The edit field is read with room for 14 characters.
constexpr std::size_t kTypedTextMax = 14;

}  // namespace

ConnectionResult COstrelDlg::CheckPort(const std::string& chosen) {
  // Whatever an earlier check accepted, START waits for this one.
  m_btnStart.EnableWindow(FALSE);
  const ConnectionResult result = CheckConnection(*this, chosen);
  AfterCheck(result);
  return result;
}

void COstrelDlg::AfterCheck(ConnectionResult result) {
  if (result == ConnectionResult::kDeviceNotFound || result == ConnectionResult::kFileRefused) {
    m_cbComPort.EnableWindow(TRUE);
    m_btnExit.EnableWindow(TRUE);
  }
}

void COstrelDlg::OnCbnSelendokComPort() {
  if (IsKorvaneThreadRunning()) return;  // the port belongs to the running worker

  g_nComPort = 0;
  m_btnExit.EnableWindow(FALSE);

  const int index = m_cbComPort.GetCurSel();
  const std::string chosen = index >= 0 ? m_cbComPort.GetLBText(index) : std::string();
  if (!platform::ContainsComPrefix(chosen)) {
    ShowNotice(ErrorNotice({kTextBadPort}));
    return;
  }

  // Whatever an earlier check accepted, START waits for this one.
  m_btnStart.EnableWindow(FALSE);
  CheckAndStartWorker(
      *this, chosen,
      {StartWorkerAfter::kAcceptedFileOrFailedConnection, [this](ConnectionResult result) { AfterCheck(result); },
       [this] {
         m_btnExit.EnableWindow(TRUE);
         return StartWorker();
       }});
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
  if (IsTypedPortName(chosen)) {
    // A device node or remote port typed by hand is tried as a port of its own, never cut
    // to the field's 14 characters; a malformed name gets no number and so the error box.
    chosen = ComNameForTypedPath(chosen);
  } else if (chosen.size() > kTypedTextMax) {
    chosen.resize(kTypedTextMax);
  }
  if (!platform::ContainsComPrefix(chosen)) {
    ShowNotice(ErrorNotice({kTextBadPort}));
    // Nothing runs: the user may leave.
    m_btnExit.EnableWindow(TRUE);
    return;
  }

  switch (CheckPort(chosen)) {
    case ConnectionResult::kAccepted:
      m_btnStart.EnableWindow(TRUE);
      m_btnExit.EnableWindow(TRUE);
      break;
    case ConnectionResult::kConnectFailed:
      // There is nothing to start: no device was identified, no file accepted.
      m_btnExit.EnableWindow(TRUE);
      break;
    default: break;
  }
}
