#pragma once
// An owner-drawn button painted from four bitmaps loaded from files: normal, pressed, hover and
// disabled. It shows the hover image while the mouse is over it, keeps the pressed look in step
// with the cursor while held, shows a hand cursor, and can act as a check box or radio button
// (taken from its style when it is subclassed) with its own check state.
//
// Example (in a dialog):
//   DDX_Control(exchange, 1014, m_btnClose);   // subclass: kind from the style, then owner-drawn
//   m_btnClose.SetSkin(L"image\\CloseButton_default.bmp", L"image\\CloseButton_down.bmp",
//                      L"image\\CloseButton_over.bmp", L"image\\CloseButton_default.bmp");
#include "afxwin.h"
#include "ButtonKind.h"

// Tells a button of a radio group to clear its check state; no parameters.
constexpr UINT WM_SKIN_UNCHECK = WM_USER + 0x100;

class CSkinButton : public CButton {
 public:
  CSkinButton();

  // Loads the four state images from .bmp files (relative paths: from the current directory),
  // replacing the old ones. A file that cannot be loaded (missing, cut short, not a bitmap)
  // leaves its state without an image, drawn as a plain button-face fill. Does not repaint.
  void SetSkin(const wchar_t* normal, const wchar_t* pressed, const wchar_t* hover, const wchar_t* disabled);

  void DrawItem(LPDRAWITEMSTRUCT item) override;

  DECLARE_MESSAGE_MAP()

 protected:
  void PreSubclassWindow() override;

  BOOL OnEraseBkgnd(CDC* dc);
  void OnLButtonDown(UINT flags, CPoint point);
  void OnLButtonUp(UINT flags, CPoint point);
  void OnMouseMove(UINT flags, CPoint point);
  void OnLButtonDblClk(UINT flags, CPoint point);
  void OnKillFocus(CWnd* newFocus);
  void OnKeyDown(UINT key, UINT repeat, UINT flags);
  LRESULT OnMouseLeave(WPARAM, LPARAM);
  LRESULT OnSkinUncheck(WPARAM, LPARAM);
  LRESULT OnSetCheck(WPARAM state, LPARAM);
  LRESULT OnGetCheck(WPARAM, LPARAM);
  BOOL OnSetCursor(CWnd* window, UINT hitTest, UINT message);

  HCURSOR m_cursor;  // the shared system hand cursor: never destroyed
  bool m_checked = false;
  ButtonKind m_kind = ButtonKind::Push;
  bool m_hovering = false;  // mouse over the button, leave notification requested
  bool m_held = false;      // left button went down on the button and is not up yet
  CBitmap m_normalImage;
  CBitmap m_pressedImage;  // also shown while checked
  CBitmap m_disabledImage;
  CBitmap m_hoverImage;
  COLORREF m_textColor;
  UINT m_alignH = DT_CENTER;
  UINT m_alignV = DT_VCENTER;

 private:
  bool IsUnderCursor(CPoint screenPoint) const { return ::WindowFromPoint(screenPoint) == m_hWnd; }
  bool HasCapture() const { return ::GetCapture() == m_hWnd; }
  bool IsPushed() const { return (GetState() & BST_PUSHED) != 0; }
  // The check-box and radio reaction to a click or the space bar.
  void ToggleOrCheck();
  void UncheckRestOfGroup();
  bool RequestLeaveNotification(DWORD flags);
};
