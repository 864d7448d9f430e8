#pragma once
// The program's one window: port selection, START, progress, status and Exit/Abort.

#include <string>

#include "platform/Window.h"

class COstrelDlg : public CDialogEx {
 public:
  COstrelDlg();
  ~COstrelDlg() override;

  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  void OnCommand(int id, int notifyCode) override;
  void OnSysCommand(UINT id, LPARAM lParam) override;
  void OnClose() override;
  void OnPaint() override;
  HCURSOR OnQueryDragIcon() override;

  // Port selection: an item picked from the list, or Enter (the Exit button's
  // command) while the keyboard focus is in the combo box.
  void OnCbnSelendokComPort();
  void OnBnClickedOk();
  void OnBnClickedStart();

 protected:
  void DoDataExchange(CDataExchange* dx) override;

 private:
  enum class CheckResult {
    kBadNumber,      // no usable COM number; a box said so
    kRefused,        // connected, but identification or file selection said no
    kAccepted,       // connected, device identified, file accepted
    kConnectFailed,  // five opens failed
  };
  CheckResult CheckConnection(const std::string& chosen);

  CButton m_btnStart;
  CButton m_btnExit;
  CComboBox m_cbComPort;
  CStatic m_stStatus;
  CStatic m_grpPort;
  CStatic m_grpProgramming;
  CStatic m_stStatusLabel;
  CProgressCtrl m_progress;
  HICON m_hIcon;
};
