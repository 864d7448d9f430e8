/*
 * Runs the main window: it turns control events into actions and shows what the connection check
 * and the worker report. At start-up it selects the language, fills in the captions and then lists
 * the ports. Start locks the controls, creates the worker and resumes it. From then on the window
 * signals through g_nRunState, while progress, notices and port choices come in through the view
 * methods. The ways out set kRunClosing before they close the port and end the dialog.
 */
#include "ui/OstrelDlg.h"

#include "Resources.h"
#include "app/Catalogue.h"
#include "app/Language.h"
#include "platform/Clock.h"
#include "resource.h"
#include "serial/PortList.h"
#include "serial/PortOperations.h"
#include "ui/AboutDlg.h"
#include "worker/KorvaneThread.h"

using namespace afx;

namespace {

constexpr std::uint32_t kExitSettleMs = 100;
// The Exit/Abort button's text is read into a 32-byte buffer.
constexpr std::size_t kButtonTextMax = 30;

using Handler = void (COstrelDlg::*)();
// A route applies only when both the control and the notification code match, so other
// notifications from the same control go to the base class.
struct CommandRoute {
  int id;
  int notifyCode;
  Handler handler;
};

}  // namespace

COstrelDlg::COstrelDlg() : CDialogEx(IDD_KORVANE_DIALOG), m_hIcon(IDR_MAINFRAME) {}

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
      // A routed command ends here; the base class does not see it as well.
      return;
    }
  }
  CDialogEx::OnCommand(id, notifyCode);
}

BOOL COstrelDlg::OnInitDialog() {
  // Comes before any use of the control members, which DoDataExchange ties to their controls.
  CDialogEx::OnInitDialog();

  if (auto menu = GetSystemMenu(FALSE)) {
    const std::string about = res::LoadString(IDS_ABOUTBOX);
    // Without a text neither the item nor its separator is added.
    if (!about.empty()) {
      menu->AppendSeparator();
      menu->AppendItem(IDM_ABOUTBOX, about);
    }
  }

  // The first call sets the large icon, the second the small one.
  SetIcon(m_hIcon, TRUE);
  SetIcon(m_hIcon, FALSE);

  // Stands before the first Text call, so that the captions and the port prompt follow the chosen
  // language.
  SelectLanguage();

  m_stStatusLabel.SetWindowText(Text(kTextStateLabel));
  m_stStatus.SetWindowText(Text(kTextPowerOn));
  m_grpPort.SetWindowText(Text(kTextSelectPortGroup));
  m_grpProgramming.SetWindowText(Text(kTextProgrammingGroup));
  m_btnExit.SetWindowText(Text(kTextExit));

  FillPortList(*this);
  // Must follow FillPortList: ShowPorts empties the list and clears the selection, which would
  // take the prompt away.
  m_cbComPort.SetWindowText(Text(kTextSelectPort));

  // The framework gives the focus to the first tab stop: the Exit button.
  return TRUE;
}

void COstrelDlg::OnSysCommand(UINT id, LPARAM lParam) {
  // Windows uses the low four bits of a system command internally, so they are masked off before
  // comparing: 0xF063 becomes 0xF060.
  if ((id & 0xFFF0) == IDM_ABOUTBOX) {
    CAboutDlg about;
    about.DoModal();
  } else {
    CDialogEx::OnSysCommand(id, lParam);
  }
}

void COstrelDlg::OnPaint() {
  // Only a minimized window draws its icon by hand.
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
  // The added 1 rounds an odd remainder up: a client width of 37 with a 32-pixel icon gives (37 -
  // 32 + 1) / 2 = 3, and a width of 36 gives 2.
  const int x = (client.Width() - iconWidth + 1) / 2;
  const int y = (client.Height() - iconHeight + 1) / 2;
  ops->DrawIcon(x, y, m_hIcon);
}

HCURSOR COstrelDlg::OnQueryDragIcon() {
  return m_hIcon;
}

// The button's caption decides between leaving and aborting, so it has to be set from the same
// catalogue entries that are compared here.
void COstrelDlg::OnOK() {
  std::string label = m_btnExit.GetWindowText();
  // The comparison uses at most 30 bytes, so the Exit text must fit within them.
  if (label.size() > kButtonTextMax) label.resize(kButtonTextMax);

  if (label == Text(kTextExit)) {
    // The state changes first and the pause follows, which leaves a running thread 100 ms to
    // notice it before the port is taken away.
    g_nRunState = kRunClosing;
    platform::Sleep(kExitSettleMs);
    CloseComPort();
    CDialogEx::OnOK();
    return;
  }
  // During a run the button reads "Abort": ask the worker to stop.
  m_stStatus.SetWindowText(Text(kTextAborting));
  // Only the state changes; the port and the dialog stay open.
  g_nRunState = kRunFailed;
}

void COstrelDlg::OnCancel() {
  g_nRunState = kRunClosing;
  CloseComPort();
  // Ends through the base OnOK, as OnClose and the Exit button do, so the dialog's result is the
  // same for each.
  CDialogEx::OnOK();
}

void COstrelDlg::OnClose() {
  g_nRunState = kRunClosing;
  platform::Sleep(kExitSettleMs);
  CloseComPort();
  CDialogEx::OnOK();
}

void COstrelDlg::OnBnClickedStart() {
  if (CKorvaneThread* worker = StartWorker()) worker->ResumeThread();
}

CKorvaneThread* COstrelDlg::StartWorker() {
  // Disabled before the thread exists, so a second click cannot begin another worker.
  m_btnStart.EnableWindow(FALSE);
  m_progress.ShowWindow(SW_SHOWNORMAL);
  // No second connection check may take the port while the worker runs; the end of
  // the run enables the list again.
  m_cbComPort.EnableWindow(FALSE);
  // The caller must resume the thread, and may get null instead of one.
  return BeginKorvaneThread(*this);
}

// --- What the connection check and the worker show ---

void COstrelDlg::ShowStatus(TextEntry entry) {
  m_stStatus.SetWindowText(Text(entry));
}

void COstrelDlg::ShowNotice(const Notice& notice) {
  // Every kind other than kError gets the information icon.
  const UINT icon = notice.kind == NoticeKind::kError ? MB_ICONERROR : MB_ICONINFORMATION;
  MessageBox(Text(notice.text), Text(notice.caption), icon);
}

void COstrelDlg::ShowProgress(int high) {
  // The range is set before the position, so that 0 is valid in the new range.
  m_progress.SetRange(0, high);
  m_progress.SetPos(0);
  m_progress.ShowWindow(SW_SHOW);
  m_progress.EnableWindow(TRUE);
  // Repaints at once instead of waiting until the message queue is empty.
  UpdateWindow();
}

void COstrelDlg::SetProgress(int position) {
  m_progress.SetPos(position);
  UpdateWindow();
}

void COstrelDlg::HideProgress() {
  m_progress.SetPos(0);
  m_progress.ShowWindow(SW_HIDE);
  m_progress.EnableWindow(FALSE);
  UpdateWindow();
}

void COstrelDlg::ShowPorts(const std::vector<std::string>& items) {
  m_cbComPort.ResetContent();
  for (const std::string& item : items) m_cbComPort.AddString(item);
  // -1 leaves no item selected, so the user has to choose.
  m_cbComPort.SetCurSel(-1);
  // Undoes the lock that StartWorker or ShowConnectedPort put on the list.
  m_cbComPort.EnableWindow(TRUE);
}

void COstrelDlg::ShowConnectedPort(const std::string& port) {
  m_cbComPort.SetWindowText(port);
  m_cbComPort.EnableWindow(FALSE);
}

void COstrelDlg::AllowPortChoice(bool allowed) {
  m_cbComPort.EnableWindow(allowed ? TRUE : FALSE);
}

void COstrelDlg::AllowStart(bool allowed) {
  m_btnStart.EnableWindow(allowed ? TRUE : FALSE);
}

void COstrelDlg::ShowRunning(bool running) {
  m_btnExit.SetWindowText(Text(running ? kTextAbort : kTextExit));
  m_btnExit.EnableWindow(running ? FALSE : TRUE);
  UpdateWindow();
}

std::optional<std::string> COstrelDlg::ChooseFirmwareFile(const FirmwareFileRequest& request) {
  platform::FileDialogRequest dialog;
  dialog.title = Text(request.title);
  dialog.filterDescription = request.filterDescription;
  dialog.filterPatterns = {request.filterPattern};
  dialog.fileMustExist = true;
  const std::optional<platform::FileDialogResult> chosen = ShowFileOpenDialog(dialog);
  // A cancelled dialog gives nullopt, which the caller can tell from a chosen path.
  if (!chosen) return std::nullopt;
  return chosen->path;
}
