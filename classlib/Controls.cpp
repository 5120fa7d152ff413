/*
 * Ends a reflected WM_DRAWITEM at the button's virtual DrawItem, with TRUE as its result; other
 * notifications go to CWnd.
 */
#include "Controls.h"

bool CButton::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  if (message == WM_DRAWITEM) {
    DrawItem(reinterpret_cast<LPDRAWITEMSTRUCT>(lParam));
    if (result) *result = TRUE;
    return true;
  }
  return CWnd::OnChildNotify(message, wParam, lParam, result);
}

BEGIN_MESSAGE_MAP(CButton, CWnd)
END_MESSAGE_MAP()

BEGIN_MESSAGE_MAP(CStatic, CWnd)
END_MESSAGE_MAP()
