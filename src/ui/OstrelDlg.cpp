#include "ui/OstrelDlg.h"

#include <iterator>

#include "Resources.h"
#include "app/AboutDlg.h"
#include "app/Catalogue.h"
#include "app/Language.h"
#include "platform/App.h"
#include "platform/Clock.h"
#include "resource.h"
#include "serial/ComPort.h"
#include "serial/PortList.h"
#include "worker/KorvaneThread.h"

namespace {

constexpr std::uint32_t kExitSettleMs = 100;
// The Exit/Abort button's text is read into a 32-byte buffer.
constexpr std::size_t kButtonTextMax = 30;

using Handler = void (COstrelDlg::*)();
struct CommandRoute {
  int id;
  int notifyCode;
  Handler handler;
};

}  // namespace

COstrelDlg::COstrelDlg() : CDialogEx(IDD_KORVANE_DIALOG, nullptr), m_hIcon(IDR_MAINFRAME) {}

COstrelDlg::~COstrelDlg() = default;

void COstrelDlg::DoDataExchange(CDataExchange* dx) {
  CDialogEx::DoDataExchange(dx);
  DDX_Control(dx, IDC_START, m_btnStart);
  DDX_Control(dx, IDOK, m_btnExit);
  DDX_Control(dx, IDC_COMPORT, m_cbComPort);
  DDX_Control(dx, IDC_STATUS, m_stStatus);
  DDX_Control(dx, IDC_GROUP_PORT, m_grpPort);
  DDX_Control(dx, IDC_GROUP_PROGRAMMING, m_grpProgramming);
  DDX_Control(dx, IDC_STATUS_LABEL, m_stStatusLabel);
  DDX_Control(dx, IDC_PROGRESS, m_progress);
}

void COstrelDlg::OnCommand(int id, int notifyCode) {
  static constexpr CommandRoute kRoutes[] = {
      {IDC_START, BN_CLICKED, &COstrelDlg::OnBnClickedStart},
      {IDC_COMPORT, CBN_SELENDOK, &COstrelDlg::OnCbnSelendokComPort},
      {IDOK, BN_CLICKED, &COstrelDlg::OnBnClickedOk},
  };
  for (const auto& route : kRoutes) {
    if (route.id == id && route.notifyCode == notifyCode) {
      (this->*route.handler)();
      return;
    }
  }
  CDialogEx::OnCommand(id, notifyCode);
}

BOOL COstrelDlg::OnInitDialog() {
  CDialogEx::OnInitDialog();

  if (auto menu = GetSystemMenu(FALSE)) {
    const std::string about = res::LoadString(IDS_ABOUTBOX);
    if (!about.empty()) {
      menu->AppendSeparator();
      menu->AppendItem(IDM_ABOUTBOX, about);
    }
  }

  SetIcon(m_hIcon, TRUE);
  SetIcon(m_hIcon, FALSE);

  SelectLanguage();

  m_stStatusLabel.SetWindowText(Text(kTextStateLabel));
  m_stStatus.SetWindowText(Text(kTextPowerOn));
  m_grpPort.SetWindowText(Text(kTextSelectPortGroup));
  m_grpProgramming.SetWindowText(Text(kTextProgrammingGroup));
  m_btnExit.SetWindowText(Text(kTextExit));

  m_cbComPort.ResetContent();
  FillPortList(this);
  m_cbComPort.SetWindowText(Text(kTextSelectPort));

  // The framework gives the focus to the first tab stop: the Exit button.
  return TRUE;
}

void COstrelDlg::OnSysCommand(UINT id, LPARAM lParam) {
  if ((id & 0xFFF0) == IDM_ABOUTBOX) {
    CAboutDlg about;
    about.DoModal();
  } else {
    CDialogEx::OnSysCommand(id, lParam);
  }
}

void COstrelDlg::OnPaint() {
  if (!IsIconic()) {
    CDialogEx::OnPaint();
    return;
  }
  auto ops = Ops();
  if (!ops) return;
  ops->EraseIconBackground();
  const int iconWidth = ops->GetSystemIconWidth();
  const int iconHeight = ops->GetSystemIconHeight();
  const platform::Rect client = ops->GetClientRect();
  const int x = (client.Width() - iconWidth + 1) / 2;
  const int y = (client.Height() - iconHeight + 1) / 2;
  ops->DrawIcon(x, y, m_hIcon);
}

HCURSOR COstrelDlg::OnQueryDragIcon() {
  return m_hIcon;
}

void COstrelDlg::OnOK() {
  std::string label = m_btnExit.GetWindowText();
  if (label.size() > kButtonTextMax) label.resize(kButtonTextMax);

  if (label == Text(kTextExit)) {
    g_nRunState = kRunClosing;
    platform::Sleep(kExitSettleMs);
    CloseComPort();
    CDialogEx::OnOK();
    return;
  }
  // During a run the button reads "Abort": ask the worker to stop.
  m_stStatus.SetWindowText(Text(kTextAborting));
  g_nRunState = kRunFailed;
}

void COstrelDlg::OnCancel() {
  g_nRunState = kRunClosing;
  CloseComPort();
  CDialogEx::OnOK();
}

void COstrelDlg::OnClose() {
  g_nRunState = kRunClosing;
  platform::Sleep(kExitSettleMs);
  CloseComPort();
  CDialogEx::OnOK();
}

void COstrelDlg::OnBnClickedStart() {
  if (CKorvaneThread* worker = BeginKorvaneThread(this)) worker->ResumeThread();
}
