#pragma once
// A borderless dialog that takes its whole look from a bitmap: the bitmap is its background,
// pixels of a key colour are cut out of the window, static controls draw transparently over
// it, and a press anywhere on its surface drags the window.
//
// Example (in a derived dialog's OnInitDialog):
//   SetBitmap(L"image\\Main.bmp");
//   EnableClipping(TRUE);
//   SetKeyColor(RGB(255, 0, 0));
//   RebuildRegion();
//   EnableDragAnywhere(TRUE);
#include <memory>

#include "afxwin.h"

class CSkinDialog : public CDialog {
 public:
  // Dialog template 102, no parent.
  CSkinDialog();
  ~CSkinDialog() override;

  // Replaces the background with the .bmp file's image (a relative path is relative to the
  // current directory) and rebuilds the outline. FALSE when the file cannot be loaded (missing,
  // cut short, not a bitmap); the previous background is gone then and the outline stays.
  BOOL SetBitmap(const wchar_t* path);
  // Replaces the background with a copy of source and rebuilds the outline; FALSE when the
  // copy cannot be made (the dialog then has no background).
  BOOL SetBitmap(const CBitmap& source);

  // These only store their value: clipping and key colour count from the next RebuildRegion,
  // the other two from the next control-colour request or button press.
  void EnableClipping(BOOL clipping) { m_clipping = clipping; }
  void SetKeyColor(COLORREF key) { m_keyColor = key; }
  void EnableTransparentStatics(BOOL transparent) { m_transparentStatics = transparent; }
  void EnableDragAnywhere(BOOL drag) { m_dragAnywhere = drag; }

  // Hands the window its outline: the plain window rectangle without clipping; with clipping,
  // every non-key pixel of the bitmap's part that overlaps the client area (and the frame, if
  // the window has one). With clipping on but no bitmap there is nothing to cut by, and the
  // window gets its plain rectangle too.
  void RebuildRegion();

  DECLARE_MESSAGE_MAP()

 protected:
  BOOL OnEraseBkgnd(CDC* dc);
  void OnLButtonDown(UINT flags, CPoint point);
  HBRUSH OnCtlColor(CDC* dc, CWnd* control, UINT kind);

  BOOL m_clipping = FALSE;
  BOOL m_transparentStatics = TRUE;
  HBRUSH m_staticBrush;  // the stock hollow brush: never deleted
  // No key colour until SetKeyColor: a value with flag bits set matches no pixel, so an
  // outline built before then keeps every pixel of the bitmap.
  COLORREF m_keyColor = CLR_INVALID;
  BOOL m_dragAnywhere = FALSE;
  BOOL m_ownsBitmap = FALSE;
  BOOL m_hasBitmap = FALSE;
  std::unique_ptr<CBitmap> m_bitmap;  // our own copy of the background

  // The region RebuildRegion hands over with clipping on; empty when there is no bitmap or it
  // cannot be read.
  CRgn BuildClippedRegion() const;

 private:
  void ReleaseBitmap();
  void HandRegionToWindow(CRgn region);
};
