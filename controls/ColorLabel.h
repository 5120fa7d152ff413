#pragma once
// A static text control that paints its own text: colour, a font taken over from the control
// and changed in face, size, weight, italic and underline, an optional solid or gradient
// background, 3-D and rotated text, flashing, edges, and clicks that open the text through the
// shell or notify the parent. Setters return the label so that calls chain; most repaint the
// label and the part of the parent beneath it at once.
//
// Example:
//   DDX_Control(exchange, 1006, m_lblResult);   // copies the control's font
//   m_lblResult.SetFontSize(11).SetFontBold(TRUE).SetTextColor(RGB(255, 0, 0)).SetText(L"...");
#include "afxwin.h"
#include "GradientBands.h"

enum class LabelFlash : std::int32_t { None = 0, Text = 1, Background = 2 };

// Sent to the parent as the code of a WM_NOTIFY when a notifying label is clicked.
constexpr UINT LN_CLICKED = WM_APP + 0x200;

class CColorLabel : public CStatic {
 public:
  CColorLabel();
  ~CColorLabel() override;

  // Solid: a brush of colour; the gradients run from colour to endColor.
  virtual CColorLabel& SetBackground(COLORREF color, COLORREF endColor, LabelFill mode);
  virtual CColorLabel& SetTextColor(COLORREF color);
  virtual CColorLabel& SetText(const CString& text);
  virtual CColorLabel& SetFontBold(BOOL bold);
  // A face name longer than 31 characters names no font and is refused: the label keeps its font.
  virtual CColorLabel& SetFontFace(const CString& face, BYTE charSet);
  virtual CColorLabel& SetFontUnderline(BOOL underline);
  virtual CColorLabel& SetFontItalic(BOOL italic);
  virtual CColorLabel& SetFontSize(int points);
  virtual CColorLabel& SetSunkenEdge(BOOL sunken);
  virtual CColorLabel& SetBorder(BOOL border);
  // FALSE: an opaque label drawn off-screen over its background fill.
  virtual CColorLabel& SetTransparent(BOOL transparent);
  virtual CColorLabel& SetTextFlashing(BOOL flashing);
  // Runs the flash timer and its repaints; both phases paint alike, since no second background
  // colour is defined to alternate with.
  virtual CColorLabel& SetBackgroundFlashing(BOOL flashing);
  // enable adds SS_NOTIFY so that clicks reach the label; notifyParent chooses between
  // LN_CLICKED to the parent and opening the text through the shell.
  virtual CColorLabel& SetHyperlink(BOOL enable, BOOL notifyParent);
  virtual CColorLabel& SetHyperlinkCursor(HCURSOR cursor);
  // direction 0 puts the copy one pixel up and left, any other value one pixel down and right.
  virtual CColorLabel& SetText3D(BOOL enable, int direction);
  // rotate draws the text as one run from the label's centre, for rotated fonts.
  virtual CColorLabel& SetTextRotation(int degrees, BOOL rotate);
  virtual CColorLabel& SetText3DColor(COLORREF color);

  DECLARE_MESSAGE_MAP()

 protected:
  void PreSubclassWindow() override;

  void OnPaint();
  void OnTimer(UINT_PTR id);
  void OnLButtonDown(UINT flags, CPoint point);
  BOOL OnSetCursor(CWnd* window, UINT hitTest, UINT message);
  void OnSysColorChange();

  COLORREF m_textColor = RGB(255, 255, 255);
  COLORREF m_text3DColor = RGB(255, 255, 255);
  CBrush m_faceBrush;  // the opaque background when there is no background brush
  CBrush m_backBrush;  // solid fill mode; none in the gradient modes
  LOGFONTW m_logFont{};
  CFont m_font;
  BOOL m_flashPhase = FALSE;  // FALSE is the off phase
  BOOL m_flashTimerStarted = FALSE;
  BOOL m_transparent = TRUE;
  BOOL m_text3D = FALSE;
  BOOL m_notifyParent = FALSE;
  BOOL m_rotate = FALSE;
  LabelFlash m_flashKind = LabelFlash::None;
  HCURSOR m_linkCursor = nullptr;  // not ours: never destroyed
  int m_text3DDirection = 0;
  LabelFill m_fillMode = LabelFill::Solid;
  COLORREF m_gradientEndColor = RGB(0, 0, 0);
  COLORREF m_backColor = RGB(0, 0, 0);

 private:
  static constexpr UINT_PTR kFlashTimer = 1;
  static constexpr UINT kFlashPeriodMs = 500;

  // Repaints the label at once, then the parent's area beneath it, so that a transparent
  // label's old glyphs go under the parent's background.
  void RedrawWithParent();
  void RebuildFont() { m_font.CreateFontIndirect(&m_logFont); }
  void StartFlashTimer(LabelFlash kind);
  void StopFlashTimer();
  void FillGradient(CDC& dc, const CRect& rect);
  void DrawLabelText(CDC& dc, const CRect& client, const CString& text);
};
