#pragma once
// The program's one window: port selection, START, progress, status and Exit/Abort.
// It is also where the connection check and the worker show what they do.

#include <string>

#include "platform/window/Window.h"
#include "run/RunView.h"
#include "worker/ConnectionCheck.h"

class CKorvaneThread;

class COstrelDlg : public afx::CDialogEx, public IRunView {
 public:
  COstrelDlg();
  ~COstrelDlg() override;

  afx::BOOL OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  void OnCommand(int id, int notifyCode) override;
  void OnSysCommand(afx::UINT id, afx::LPARAM lParam) override;
  void OnClose() override;
  void OnPaint() override;
  afx::HCURSOR OnQueryDragIcon() override;

  // Port selection: an item picked from the list, or Enter (the Exit button's
  // command) while the keyboard focus is in the combo box.
  void OnCbnSelendokComPort();
  void OnBnClickedOk();
  void OnBnClickedStart();

  // IRunView: the window's controls and message boxes.
  void ShowStatus(TextEntry entry) override;
  void ShowNotice(const Notice& notice) override;
  void ShowProgress(int high) override;
  void SetProgress(int position) override;
  void HideProgress() override;
  void ShowPorts(const std::vector<std::string>& items) override;
  void ShowConnectedPort(const std::string& port) override;
  void AllowPortChoice(bool allowed) override;
  void AllowStart(bool allowed) override;
  void ShowRunning(bool running) override;
  std::optional<std::string> ChooseFirmwareFile(const FirmwareFileRequest& request) override;

 protected:
  void DoDataExchange(afx::CDataExchange* dx) override;

 private:
  // The connection check; after a refusal the user may choose again or leave.
  ConnectionResult CheckPort(const std::string& chosen);
  void AfterCheck(ConnectionResult result);
  // The START handler's sequence: START disabled, the progress bar shown, the list
  // locked, the worker created. The caller resumes it.
  CKorvaneThread* StartWorker();

  afx::CButton m_btnStart;
  afx::CButton m_btnExit;
  afx::CComboBox m_cbComPort;
  afx::CStatic m_stStatus;
  afx::CStatic m_grpPort;
  afx::CStatic m_grpProgramming;
  afx::CStatic m_stStatusLabel;
  afx::CProgressCtrl m_progress;
  afx::HICON m_hIcon;
};
