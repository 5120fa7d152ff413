#include "ColorLabel.h"

#include <optional>

#include "SystemLibrary.h"
#include "LabelTextFormat.h"

namespace {

// Hands a link to the shell. shell32 is loaded on the first click only: the scanner's labels are
// never links, and importing it would load it (with shcore and shlwapi) at every start.
void OpenWithShell(const wchar_t* target) {
  using ShellExecuteFn = HINSTANCE(WINAPI*)(HWND, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, INT);
  // shell32 is kept for the life of the process.
  static const auto shellExecute = SystemFunction<ShellExecuteFn>(L"shell32.dll", "ShellExecuteW");
  if (shellExecute) shellExecute(nullptr, L"open", target, nullptr, nullptr, SW_SHOWNORMAL);
}

}  // namespace

static_assert(skin::kDtCenter == DT_CENTER && skin::kDtRight == DT_RIGHT && skin::kDtVCenter == DT_VCENTER &&
              skin::kDtWordBreak == DT_WORDBREAK && skin::kDtSingleLine == DT_SINGLELINE);
static_assert(skin::kSsTypeMask == SS_TYPEMASK && skin::kSsLeftNoWordWrap == SS_LEFTNOWORDWRAP &&
              skin::kSsCenterImage == SS_CENTERIMAGE);

CColorLabel::CColorLabel() {
  m_faceBrush.CreateSolidBrush(::GetSysColor(COLOR_BTNFACE));
  // Deliberately not m_backColor: until SetBackground an opaque label fills pure red.
  m_backBrush.CreateSolidBrush(RGB(255, 0, 0));
}

CColorLabel::~CColorLabel() {
  // A label that goes before its window stops the timer that would still tick into it.
  if (m_flashTimerStarted && m_hWnd != nullptr) KillTimer(kFlashTimer);
}

void CColorLabel::PreSubclassWindow() {
  CStatic::PreSubclassWindow();
  HFONT font = GetFont();
  // A control without a font of its own draws with the system font; ours starts from the GUI font.
  if (font == nullptr) font = static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
  ::GetObjectW(font, sizeof(m_logFont), &m_logFont);
  RebuildFont();
}

void CColorLabel::RedrawWithParent() {
  // A hidden label, or one in a window not shown yet, has nothing on the screen to repaint, and
  // showing it paints it whole; its repaint would only cost round trips to the window system.
  if (m_hWnd == nullptr || !IsWindowVisible()) return;
  CRect rect;
  GetWindowRect(&rect);
  RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
  CWindow parent = GetParent();
  if (!parent) return;
  parent.ScreenToClient(&rect);
  parent.InvalidateRect(&rect, TRUE);
  parent.UpdateWindow();
}

// ---- setters ------------------------------------------------------------------------------

CColorLabel& CColorLabel::SetBackground(COLORREF color, COLORREF endColor, LabelFill mode) {
  m_backColor = color;
  m_gradientEndColor = endColor;
  m_fillMode = mode;
  m_backBrush.DeleteObject();
  if (mode == LabelFill::Solid) m_backBrush.CreateSolidBrush(color);
  RedrawWithParent();
  return *this;
}

CColorLabel& CColorLabel::SetTextColor(COLORREF color) {
  m_textColor = color;
  RedrawWithParent();
  return *this;
}

CColorLabel& CColorLabel::SetText(const CString& text) {
  SetWindowText(text);
  RedrawWithParent();
  return *this;
}

CColorLabel& CColorLabel::SetFontBold(BOOL bold) {
  m_logFont.lfWeight = bold ? FW_BOLD : FW_NORMAL;
  RebuildFont();
  RedrawWithParent();
  return *this;
}

CColorLabel& CColorLabel::SetFontFace(const CString& face, BYTE charSet) {
  if (face.GetLength() >= LF_FACESIZE) return *this;
  m_logFont.lfCharSet = charSet;
  ::lstrcpynW(m_logFont.lfFaceName, face, LF_FACESIZE);
  RebuildFont();
  RedrawWithParent();
  return *this;
}

CColorLabel& CColorLabel::SetFontUnderline(BOOL underline) {
  m_logFont.lfUnderline = static_cast<BYTE>(underline);
  RebuildFont();
  RedrawWithParent();
  return *this;
}

CColorLabel& CColorLabel::SetFontItalic(BOOL italic) {
  m_logFont.lfItalic = static_cast<BYTE>(italic);
  RebuildFont();
  RedrawWithParent();
  return *this;
}

CColorLabel& CColorLabel::SetFontSize(int points) {
  // The height of that point size on the screen, as the platform computes it for a point font.
  CFont sized;
  sized.CreatePointFont(points * 10, m_logFont.lfFaceName);
  LOGFONTW measured{};
  if (sized.GetLogFont(&measured) != 0) {
    m_logFont.lfHeight = measured.lfHeight;
    m_logFont.lfWidth = measured.lfWidth;
  }
  RebuildFont();
  RedrawWithParent();
  return *this;
}

CColorLabel& CColorLabel::SetSunkenEdge(BOOL sunken) {
  if (m_hWnd) ModifyStyleEx(sunken ? 0 : WS_EX_STATICEDGE, sunken ? WS_EX_STATICEDGE : 0, SWP_FRAMECHANGED);
  return *this;
}

CColorLabel& CColorLabel::SetBorder(BOOL border) {
  if (m_hWnd) ModifyStyle(border ? 0 : WS_BORDER, border ? WS_BORDER : 0, SWP_FRAMECHANGED);
  return *this;
}

CColorLabel& CColorLabel::SetTransparent(BOOL transparent) {
  m_transparent = transparent;
  // Siblings beneath paint first; the style stays when the label turns opaque again.
  if (m_hWnd) ModifyStyleEx(0, WS_EX_TRANSPARENT);
  RedrawWithParent();
  return *this;
}

void CColorLabel::StartFlashTimer(LabelFlash kind) {
  if (m_flashTimerStarted) KillTimer(kFlashTimer);
  m_flashPhase = FALSE;
  m_flashTimerStarted = TRUE;
  SetTimer(kFlashTimer, kFlashPeriodMs);
  m_flashKind = kind;
}

void CColorLabel::StopFlashTimer() {
  if (m_flashTimerStarted) KillTimer(kFlashTimer);
}

CColorLabel& CColorLabel::SetTextFlashing(BOOL flashing) {
  if (flashing) {
    StartFlashTimer(LabelFlash::Text);
  } else {
    StopFlashTimer();
    m_flashKind = LabelFlash::None;
  }
  return *this;
}

CColorLabel& CColorLabel::SetBackgroundFlashing(BOOL flashing) {
  if (flashing) {
    StartFlashTimer(LabelFlash::Background);
  } else {
    StopFlashTimer();
  }
  return *this;
}

CColorLabel& CColorLabel::SetHyperlink(BOOL enable, BOOL notifyParent) {
  m_notifyParent = notifyParent;
  if (m_hWnd) ModifyStyle(enable ? 0 : SS_NOTIFY, enable ? SS_NOTIFY : 0);
  return *this;
}

CColorLabel& CColorLabel::SetHyperlinkCursor(HCURSOR cursor) {
  m_linkCursor = cursor;
  return *this;
}

CColorLabel& CColorLabel::SetText3D(BOOL enable, int direction) {
  m_text3D = enable;
  m_text3DDirection = direction;
  RedrawWithParent();
  return *this;
}

CColorLabel& CColorLabel::SetTextRotation(int degrees, BOOL rotate) {
  m_logFont.lfEscapement = degrees * 10;
  m_logFont.lfOrientation = degrees * 10;
  m_rotate = rotate;
  RebuildFont();
  RedrawWithParent();
  return *this;
}

CColorLabel& CColorLabel::SetText3DColor(COLORREF color) {
  m_text3DColor = color;
  RedrawWithParent();
  return *this;
}

// ---- painting -----------------------------------------------------------------------------

void CColorLabel::FillGradient(CDC& dc, const CRect& rect) {
  const auto bands =
      skin::GradientBands({rect.left, rect.top, rect.right, rect.bottom}, m_backColor, m_gradientEndColor, m_fillMode);
  CSelectObject noOutline(dc, ::GetStockObject(NULL_PEN));
  for (const skin::GradientBand& band : bands) {
    CBrush brush(band.color);
    CSelectObject select(dc, brush);
    // Without an outline Rectangle fills one pixel short of its right and bottom coordinates.
    dc.Rectangle(band.left, band.top, band.right + 1, band.bottom + 1);
  }
}

void CColorLabel::DrawLabelText(CDC& dc, const CRect& client, const CString& text) {
  if (m_rotate) {
    // A rotated run starts at the centre, its baseline there; layout would fight the rotation.
    const UINT previousAlign = dc.SetTextAlign(TA_BASELINE);
    const CPoint previousOrigin = dc.SetViewportOrg(client.Width() / 2, client.Height() / 2);
    dc.TextOut(0, 0, text);
    dc.SetViewportOrg(previousOrigin.x, previousOrigin.y);
    dc.SetTextAlign(previousAlign);
    return;
  }
  const UINT format = skin::LabelTextFormat(GetStyle(), text.str());
  CRect rect = client;
  dc.DrawText(text, rect, format);
  if (m_text3D) {
    dc.SetTextColor(m_text3DColor);
    const int offset = m_text3DDirection == 0 ? -1 : 1;
    rect.OffsetRect(offset, offset);
    dc.DrawText(text, rect, format);
  }
}

void CColorLabel::OnPaint() {
  CPaintDC paint(m_hWnd);
  CRect client;
  GetClientRect(&client);
  const CString text = GetWindowText();

  // An opaque label draws off-screen and appears in one block transfer, without flicker.
  CDC memory;
  CBitmap canvas;
  std::optional<CSelectObject> selectCanvas;
  if (!m_transparent) {
    if (!memory.CreateCompatibleDC(&paint) || !canvas.CreateCompatibleBitmap(&paint, client.Width(), client.Height())) {
      return;
    }
    selectCanvas.emplace(memory, canvas);
  }
  CDC& target = m_transparent ? static_cast<CDC&>(paint) : memory;

  const int previousMode = target.SetBkMode(TRANSPARENT);
  const COLORREF previousColor = target.SetTextColor(m_textColor);
  {
    CSelectObject selectFont(target, m_font);
    if (!m_transparent) {
      if (m_fillMode == LabelFill::Solid) {
        target.FillRect(client, m_backBrush.IsNull() ? m_faceBrush : m_backBrush);
      } else {
        FillGradient(target, client);
      }
    }
    LOGBRUSH back{};
    const COLORREF backColor = m_backBrush.GetLogBrush(&back) != 0 ? back.lbColor : RGB(0, 0, 0);
    // The off phase of flashing text: the text takes the background's colour and disappears.
    if (!m_flashPhase && m_flashKind == LabelFlash::Text) target.SetTextColor(backColor);
    DrawLabelText(target, client, text);
  }
  target.SetBkMode(previousMode);
  target.SetTextColor(previousColor);

  if (!m_transparent) paint.BitBlt(0, 0, client.Width(), client.Height(), &memory, 0, 0, SRCCOPY);
}

// ---- input and system changes -------------------------------------------------------------

void CColorLabel::OnTimer(UINT_PTR id) {
  m_flashPhase = !m_flashPhase;
  RedrawWithParent();
  CStatic::OnTimer(id);
}

void CColorLabel::OnLButtonDown(UINT flags, CPoint point) {
  // Reached only with SS_NOTIFY: without it the static lets the click through to its parent.
  if (!m_notifyParent) {
    const CString target = GetWindowText();
    OpenWithShell(target);
  } else {
    const int id = GetDlgCtrlID();
    NMHDR header{};
    header.hwndFrom = m_hWnd;
    header.idFrom = static_cast<UINT_PTR>(id);
    header.code = LN_CLICKED;
    GetParent().SendMessage(WM_NOTIFY, static_cast<WPARAM>(id), reinterpret_cast<LPARAM>(&header));
  }
  CStatic::OnLButtonDown(flags, point);
}

BOOL CColorLabel::OnSetCursor(CWnd* window, UINT hitTest, UINT message) {
  if (m_linkCursor == nullptr) return CStatic::OnSetCursor(window, hitTest, message);
  ::SetCursor(m_linkCursor);
  return TRUE;
}

void CColorLabel::OnSysColorChange() {
  m_faceBrush.CreateSolidBrush(::GetSysColor(COLOR_BTNFACE));
  RedrawWithParent();
}

BEGIN_MESSAGE_MAP(CColorLabel, CStatic)
  ON_WM_TIMER()
  ON_WM_LBUTTONDOWN()
  ON_WM_SETCURSOR()
  ON_WM_SYSCOLORCHANGE()
  ON_WM_PAINT()
END_MESSAGE_MAP()
