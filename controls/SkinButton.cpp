#include "SkinButton.h"

#include <algorithm>
#include <vector>

#include "SkinImage.h"
#include "SystemLibrary.h"

namespace {

void FillFace(CDC& dc, const CRect& rect) { dc.FillSolidRect(rect, ::GetSysColor(COLOR_BTNFACE)); }

// The image at its own size from the rectangle's top-left corner, cut to the rectangle. Where a
// smaller image leaves part of the button uncovered, that part shows the button face.
void PaintImage(CDC& dc, const CRect& rect, const CBitmap& image) {
  BITMAP info{};
  image.GetBitmap(&info);
  if (info.bmWidth < rect.Width() || info.bmHeight < rect.Height()) FillFace(dc, rect);
  CDC memory;
  memory.CreateCompatibleDC(&dc);
  CSelectObject select(memory, image);
  dc.BitBlt(rect.left, rect.top, rect.Width(), rect.Height(), &memory, 0, 0, SRCCOPY);
}

void PaintImageOrFace(CDC& dc, const CRect& rect, const CBitmap& image) {
  if (image.IsNull()) {
    FillFace(dc, rect);
  } else {
    PaintImage(dc, rect, image);
  }
}

}  // namespace

CSkinButton::CSkinButton() : m_cursor(::LoadCursorW(nullptr, IDC_HAND)), m_textColor(::GetSysColor(COLOR_BTNTEXT)) {}

void CSkinButton::SetSkin(const wchar_t* normal, const wchar_t* pressed, const wchar_t* hover,
                          const wchar_t* disabled) {
  m_normalImage.DeleteObject();
  m_pressedImage.DeleteObject();
  m_hoverImage.DeleteObject();
  m_disabledImage.DeleteObject();
  LoadSkinImage(m_normalImage, normal);
  LoadSkinImage(m_pressedImage, pressed);
  LoadSkinImage(m_hoverImage, hover);
  LoadSkinImage(m_disabledImage, disabled);
}

void CSkinButton::PreSubclassWindow() {
  m_kind = skin::ButtonKindFromStyle(GetStyle());
  CButton::PreSubclassWindow();
  // The type bits are replaced, not OR-ed: most types OR-ed with BS_OWNERDRAW give 0xF, a
  // type the system draws itself, and DrawItem would never run.
  ModifyStyle(BS_TYPEMASK, BS_OWNERDRAW, 0);
}

void CSkinButton::DrawItem(LPDRAWITEMSTRUCT item) {
  // While held, the pushed look follows the cursor. A state change makes the system ask for a
  // new drawing, so this one is skipped.
  POINT cursor{};
  if (m_held && HasCapture() && ::GetCursorPos(&cursor)) {
    const bool over = IsUnderCursor(CPoint(cursor.x, cursor.y));
    const bool pushed = IsPushed();
    if (over != pushed) {
      SetState(over);
      return;
    }
  }

  CDC dc = CDC::Borrow(item->hDC);
  const CRect rect(item->rcItem);
  CRect textRect = rect;
  textRect.DeflateRect(2, 0, 2, 0);
  const CString text = GetWindowText();
  const UINT format = m_alignH | m_alignV | DT_SINGLELINE;
  dc.SetBkMode(TRANSPARENT);

  if (item->itemState & ODS_DISABLED) {
    PaintImageOrFace(dc, rect, m_disabledImage);
    if (text.IsEmpty()) return;
    // Embossed: a highlight copy, then the grey text one pixel up and to the left.
    dc.SetTextColor(::GetSysColor(COLOR_BTNHIGHLIGHT));
    dc.DrawText(text, textRect, format);
    textRect.OffsetRect(-1, -1);
    dc.SetTextColor(::GetSysColor(COLOR_GRAYTEXT));
    dc.DrawText(text, textRect, format);
    return;
  }
  if ((item->itemState & ODS_SELECTED) || m_checked) {
    PaintImageOrFace(dc, rect, m_pressedImage);
    textRect.OffsetRect(1, 1);
  } else if (m_normalImage.IsNull()) {
    FillFace(dc, rect);
  } else {
    PaintImage(dc, rect, m_hovering && !m_hoverImage.IsNull() ? m_hoverImage : m_normalImage);
  }
  if (text.IsEmpty()) return;
  dc.SetTextColor(m_textColor);
  dc.DrawText(text, textRect, format);
}

BOOL CSkinButton::OnEraseBkgnd(CDC*) {
  return TRUE;  // DrawItem covers the whole button
}

bool CSkinButton::RequestLeaveNotification(DWORD flags) {
  TRACKMOUSEEVENT track{};
  track.cbSize = sizeof(track);
  track.dwFlags = flags;
  track.hwndTrack = m_hWnd;
  track.dwHoverTime = 0;
  // From the Common Controls of System32, which the scanner loads on use (SystemLibrary.h).
  using TrackMouseEventFn = decltype(&::_TrackMouseEvent);
  static const auto trackMouseEvent = SystemFunction<TrackMouseEventFn>(L"comctl32.dll", "_TrackMouseEvent");
  return trackMouseEvent != nullptr && trackMouseEvent(&track) != FALSE;
}

void CSkinButton::OnLButtonDown(UINT flags, CPoint point) {
  // A press ends hovering without a repaint of its own: the pushed look is drawn anyway.
  if (m_hovering && RequestLeaveNotification(TME_CANCEL | TME_LEAVE)) m_hovering = false;
  CButton::OnLButtonDown(flags, point);
  m_held = true;
}

void CSkinButton::OnMouseMove(UINT flags, CPoint point) {
  if (m_held && HasCapture()) {
    CPoint screen = point;
    ClientToScreen(&screen);
    const bool over = IsUnderCursor(screen);
    if (over != IsPushed()) {
      SetState(over);
      Invalidate(TRUE);
    }
  } else if (!m_hovering && RequestLeaveNotification(TME_LEAVE)) {
    m_hovering = true;
    Invalidate(TRUE);
  }
  CButton::OnMouseMove(flags, point);
}

LRESULT CSkinButton::OnMouseLeave(WPARAM, LPARAM) {
  m_hovering = false;
  Invalidate(TRUE);
  return 0;
}

void CSkinButton::OnLButtonUp(UINT flags, CPoint point) {
  if (m_kind != ButtonKind::Push) {
    CPoint screen = point;
    ClientToScreen(&screen);
    // The check state changes before the parent hears of the click.
    if (IsUnderCursor(screen)) ToggleOrCheck();
  }
  m_held = false;
  CButton::OnLButtonUp(flags, point);
}

void CSkinButton::OnLButtonDblClk(UINT flags, CPoint point) {
  // A second press, not a double click: two quick clicks give two click notifications.
  SendMessage(WM_LBUTTONDOWN, flags, MAKELPARAM(point.x, point.y));
}

void CSkinButton::OnKillFocus(CWnd* newFocus) {
  if (HasCapture()) {
    ::ReleaseCapture();
    m_held = false;
  }
  CButton::OnKillFocus(newFocus);
}

void CSkinButton::OnKeyDown(UINT key, UINT repeat, UINT flags) {
  if (m_kind != ButtonKind::Push && key == VK_SPACE) ToggleOrCheck();
  CButton::OnKeyDown(key, repeat, flags);
}

void CSkinButton::ToggleOrCheck() {
  if (m_kind == ButtonKind::CheckBox) {
    SendMessage(BM_SETCHECK, m_checked ? BST_UNCHECKED : BST_CHECKED);
  } else if (m_kind == ButtonKind::Radio) {
    SendMessage(BM_SETCHECK, BST_CHECKED);
  }
}

LRESULT CSkinButton::OnSetCheck(WPARAM state, LPARAM) {
  m_checked = state != 0;
  if (m_kind == ButtonKind::Push) m_checked = false;
  if (m_kind == ButtonKind::Radio && m_checked) UncheckRestOfGroup();
  Invalidate(TRUE);
  return 0;
}

void CSkinButton::UncheckRestOfGroup() {
  HWND parent = ::GetParent(m_hWnd);
  if (parent == nullptr || m_hWnd == nullptr) return;
  // The dialog's group walk skips hidden and disabled controls; started from such a button it
  // circles the others without coming back, so a control seen twice also ends the walk.
  std::vector<HWND> seen;
  HWND current = m_hWnd;
  for (;;) {
    HWND next = ::GetNextDlgGroupItem(parent, current, FALSE);
    if (next == nullptr || next == m_hWnd) break;
    if (std::find(seen.begin(), seen.end(), next) != seen.end()) break;
    seen.push_back(next);
    ::SendMessageW(next, WM_SKIN_UNCHECK, 0, 0);
    current = next;
  }
}

LRESULT CSkinButton::OnSkinUncheck(WPARAM, LPARAM) {
  if (m_checked) {
    m_checked = false;
    Invalidate(TRUE);
  }
  return 0;
}

LRESULT CSkinButton::OnGetCheck(WPARAM, LPARAM) { return m_checked ? BST_CHECKED : BST_UNCHECKED; }

BOOL CSkinButton::OnSetCursor(CWnd* window, UINT hitTest, UINT message) {
  if (m_cursor == nullptr) return CButton::OnSetCursor(window, hitTest, message);
  ::SetCursor(m_cursor);
  return TRUE;
}

BEGIN_MESSAGE_MAP(CSkinButton, CButton)
  ON_WM_ERASEBKGND()
  ON_WM_LBUTTONDOWN()
  ON_WM_LBUTTONUP()
  ON_WM_MOUSEMOVE()
  ON_WM_LBUTTONDBLCLK()
  ON_WM_KILLFOCUS()
  ON_WM_KEYDOWN()
  ON_MESSAGE(WM_MOUSELEAVE, &CSkinButton::OnMouseLeave)
  ON_MESSAGE(WM_SKIN_UNCHECK, &CSkinButton::OnSkinUncheck)
  ON_MESSAGE(BM_SETCHECK, &CSkinButton::OnSetCheck)
  ON_MESSAGE(BM_GETCHECK, &CSkinButton::OnGetCheck)
  ON_WM_SETCURSOR()
END_MESSAGE_MAP()
