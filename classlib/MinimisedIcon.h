#pragma once
// Painting of a dialog that is minimised: the icon centred in the client area.
//
// Example: void CMyDlg::OnPaint() { if (IsIconic()) PaintMinimisedIcon(*this, m_hIcon); else Default(); }
#include "Dc.h"
#include "Wnd.h"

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
