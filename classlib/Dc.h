#pragma once
// Device-context wrappers. A CDC remembers how its DC was obtained and gives it back the same
// way: borrowed DCs (those that arrive with WM_ERASEBKGND, WM_DRAWITEM, WM_CTLCOLOR*) are left
// alone, memory DCs are deleted, window DCs released, paint DCs end painting.
//
// Example: CDC mem; mem.CreateCompatibleDC(&dc); CSelectObject keep(mem, bitmap); dc.BitBlt(...);
#include <windows.h>

#include "Gdi.h"
#include "Types.h"

class CString;

class CDC {
 public:
  CDC() = default;
  // A borrowed DC: never deleted or released by this object.
  static CDC Borrow(HDC dc) { return CDC(dc, Release::None, nullptr); }
  CDC(const CDC&) = delete;
  CDC& operator=(const CDC&) = delete;
  CDC(CDC&& other) noexcept { Swap(other); }
  CDC& operator=(CDC&& other) noexcept {
    if (this != &other) {
      Reset();
      Swap(other);
    }
    return *this;
  }
  virtual ~CDC() { Reset(); }

  HDC GetSafeHdc() const { return m_hDC; }
  operator HDC() const { return m_hDC; }

  // Memory DC compatible with dc (the screen when null); deleted by this object.
  BOOL CreateCompatibleDC(CDC* dc);
  BOOL CreateCompatibleDC(HDC dc);
  BOOL DeleteDC() {
    Reset();
    return TRUE;
  }

  HGDIOBJ SelectObject(HGDIOBJ object) { return ::SelectObject(m_hDC, object); }
  HGDIOBJ SelectObject(const CGdiObject* object) { return ::SelectObject(m_hDC, object->GetSafeHandle()); }

  BOOL BitBlt(int x, int y, int width, int height, CDC* source, int sx, int sy, DWORD rop) {
    return ::BitBlt(m_hDC, x, y, width, height, source ? source->m_hDC : nullptr, sx, sy, rop);
  }
  void FillRect(LPCRECT rect, CBrush* brush) { ::FillRect(m_hDC, rect, *brush); }
  void FillRect(LPCRECT rect, HBRUSH brush) { ::FillRect(m_hDC, rect, brush); }
  void FillSolidRect(LPCRECT rect, COLORREF color);
  BOOL Rectangle(int left, int top, int right, int bottom) { return ::Rectangle(m_hDC, left, top, right, bottom); }
  COLORREF GetPixel(int x, int y) const { return ::GetPixel(m_hDC, x, y); }
  int SetBkMode(int mode) { return ::SetBkMode(m_hDC, mode); }
  COLORREF SetTextColor(COLORREF color) { return ::SetTextColor(m_hDC, color); }
  UINT SetTextAlign(UINT flags) { return ::SetTextAlign(m_hDC, flags); }
  int DrawText(const CString& text, LPRECT rect, UINT format);
  int DrawText(const wchar_t* text, int length, LPRECT rect, UINT format) {
    return ::DrawTextW(m_hDC, text, length, rect, format);
  }
  BOOL TextOut(int x, int y, const CString& text);
  CPoint SetViewportOrg(int x, int y);
  int GetDeviceCaps(int index) const { return ::GetDeviceCaps(m_hDC, index); }
  BOOL DrawIcon(int x, int y, HICON icon) { return ::DrawIcon(m_hDC, x, y, icon); }

 protected:
  enum class Release { None, Delete, ReleaseWindowDC, EndPaint };
  CDC(HDC dc, Release how, HWND window) : m_hDC(dc), m_release(how), m_hWnd(window) {}
  void Reset();
  void Swap(CDC& other) noexcept;

  HDC m_hDC = nullptr;
  Release m_release = Release::None;
  HWND m_hWnd = nullptr;
  PAINTSTRUCT m_ps{};
};

// BeginPaint/EndPaint for the lifetime of the object.
class CPaintDC : public CDC {
 public:
  explicit CPaintDC(HWND window);
};

// GetDC/ReleaseDC of a window's client area (the screen when window is null).
class CClientDC : public CDC {
 public:
  explicit CClientDC(HWND window) : CDC(::GetDC(window), Release::ReleaseWindowDC, window) {}
};

// Selects an object into a DC and puts the previous one back when it goes out of scope.
class CSelectObject {
 public:
  CSelectObject(HDC dc, HGDIOBJ object) : m_dc(dc), m_previous(::SelectObject(dc, object)) {}
  CSelectObject(HDC dc, const CGdiObject& object) : CSelectObject(dc, object.GetSafeHandle()) {}
  CSelectObject(const CSelectObject&) = delete;
  CSelectObject& operator=(const CSelectObject&) = delete;
  ~CSelectObject() {
    if (m_previous != nullptr && m_previous != HGDI_ERROR) ::SelectObject(m_dc, m_previous);
  }

 private:
  HDC m_dc;
  HGDIOBJ m_previous;
};
