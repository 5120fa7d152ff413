#pragma once
// The standard button and static controls, as bases for owner-drawn and custom-painted ones.
#include "Wnd.h"

// Example: class CMyButton : public CButton { void DrawItem(LPDRAWITEMSTRUCT item) override; };
class CButton : public CWnd {
 public:
  UINT GetState() const { return static_cast<UINT>(SendMessage(BM_GETSTATE)); }
  void SetState(BOOL highlight) { SendMessage(BM_SETSTATE, highlight); }

  // Paints an owner-drawn button; reached through the parent's reflected WM_DRAWITEM.
  virtual void DrawItem(LPDRAWITEMSTRUCT) {}

  DECLARE_MESSAGE_MAP()

 protected:
  bool OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
};

class CStatic : public CWnd {
 public:
  HBITMAP SetBitmap(HBITMAP bitmap) {
    return reinterpret_cast<HBITMAP>(SendMessage(STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap)));
  }

  DECLARE_MESSAGE_MAP()

 protected:
  // Window-class adjustments before creation; static controls need none.
  virtual BOOL PreCreateWindow(CREATESTRUCTW&) { return TRUE; }
};
