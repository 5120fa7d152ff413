/*
 * Does the launcher's work inside OnInitDialog: it sets up the dialog, passes LaunchBeside the two
 * system calls it needs, then closes the dialog. The remaining handlers serve the About item of
 * the system menu and the icon drawn while minimised.
 */
#include "PelloryDlg.h"

#include <shellapi.h>

#include "LaunchBeside.h"
#include "StartupTrace.h"
#include "ModulePath.h"
#include "resource.h"
#include "DialogChrome.h"

CAboutDlg::CAboutDlg() : CDialog(IDD_ABOUTBOX) {}

CPelloryDlg::CPelloryDlg()
    : CDialog(IDD_PELLORY_DIALOG), m_hIcon(::LoadIconW(AfxGetResourceHandle(), MAKEINTRESOURCEW(IDR_MAINFRAME))) {}

BEGIN_MESSAGE_MAP(CPelloryDlg, CDialog)
  ON_WM_SYSCOMMAND()
  ON_WM_PAINT()
  ON_WM_QUERYDRAGICON()
END_MESSAGE_MAP()

BOOL CPelloryDlg::OnInitDialog() {
  trace::Mark("dialog init begins");
  CDialog::OnInitDialog();

  AppendAboutItem(*this, IDS_ABOUTBOX, IDM_ABOUTBOX);
  SetIcon(m_hIcon, TRUE);
  SetIcon(m_hIcon, FALSE);

  if (const auto modulePath = ModulePath()) {
    LaunchBeside(*modulePath,
                 {
                     [](const std::wstring& folder) { return ::SetCurrentDirectoryW(folder.c_str()) != FALSE; },
                     [](const std::wstring& scanner) {
                       trace::Mark("shell request begins");
                       ::ShellExecuteW(nullptr, L"open", scanner.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
                       trace::Mark("shell request returned");
                     },
                 });
  }

  // InitInstance made this dialog the main window before DoModal, so the message comes back here.
  // It is sent, not posted, so it is handled before this function returns, whether or not the
  // scanner was started.
  AfxGetApp()->m_pMainWnd->SendMessage(WM_CLOSE);
  trace::Mark("dialog init ends");
  return TRUE;
}

void CPelloryDlg::OnSysCommand(UINT id, LPARAM param) {
  // Windows uses the low four bits of the id itself, so they are masked off before comparing.
  if ((id & 0xFFF0) == IDM_ABOUTBOX) {
    CAboutDlg about;
    about.DoModal();
  } else {
    CDialog::OnSysCommand(id, param);
  }
}

void CPelloryDlg::OnPaint() {
  if (IsIconic()) {
    PaintMinimisedIcon(*this, m_hIcon);
  } else {
    CDialog::OnPaint();
  }
}

HCURSOR CPelloryDlg::OnQueryDragIcon() { return static_cast<HCURSOR>(m_hIcon); }
