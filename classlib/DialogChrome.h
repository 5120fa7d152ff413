#pragma once
// What application dialogs share around their content: the About item of the system menu and
// the painting of the minimised window.
//
// Example: AppendAboutItem(*this, IDS_ABOUTBOX, IDM_ABOUTBOX);
//          void CMyDlg::OnPaint() { if (IsIconic()) PaintMinimisedIcon(*this, m_hIcon); else Default(); }
#include "Dc.h"
#include "String.h"
#include "Wnd.h"

// Appends a separator and the About item (text from string resource textId) to the window's
// system menu; nothing when the window has no system menu or the string is missing or empty.
inline void AppendAboutItem(const CWindow& window, UINT textId, UINT commandId) {
  CMenu systemMenu = window.GetSystemMenu(FALSE);
  if (!systemMenu) return;
  CString about;
  about.LoadString(textId);
  if (about.IsEmpty()) return;
  systemMenu.AppendMenu(MF_SEPARATOR);
  systemMenu.AppendMenu(MF_STRING, commandId, about);
}

// The icon centred in the client area of a minimised window.

inline void PaintMinimisedIcon(CWnd& window, HICON icon) {
  CPaintDC dc(window.m_hWnd);
  window.SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
  const int iconWidth = ::GetSystemMetrics(SM_CXICON);
  const int iconHeight = ::GetSystemMetrics(SM_CYICON);
  CRect client;
  window.GetClientRect(&client);
  // Integer division truncating toward zero, also for a client smaller than the icon.
  const int x = (client.Width() - iconWidth + 1) / 2;
  const int y = (client.Height() - iconHeight + 1) / 2;
  dc.DrawIcon(x, y, icon);
}
