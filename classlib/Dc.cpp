/*
 * Pairs a device context with the call that gives it back. Reset makes that call and clears the
 * pair, so a second Reset does nothing. The drawing calls pass straight to GDI.
 */
#include "Dc.h"

#include <utility>

#include "String.h"

void CDC::Reset() {
  if (m_hDC != nullptr) {
    switch (m_release) {
      case Release::Delete: ::DeleteDC(m_hDC); break;
      case Release::ReleaseWindowDC: ::ReleaseDC(m_hWnd, m_hDC); break;
      case Release::EndPaint: ::EndPaint(m_hWnd, &m_ps); break;
      case Release::None: break;
    }
  }
  m_hDC = nullptr;
  m_release = Release::None;
  m_hWnd = nullptr;
}

void CDC::Swap(CDC& other) noexcept {
  std::swap(m_hDC, other.m_hDC);
  std::swap(m_release, other.m_release);
  std::swap(m_hWnd, other.m_hWnd);
  // EndPaint needs the PAINTSTRUCT that BeginPaint filled, so it travels with the handle.
  std::swap(m_ps, other.m_ps);
}

BOOL CDC::CreateCompatibleDC(CDC* dc) { return CreateCompatibleDC(dc ? dc->m_hDC : nullptr); }

BOOL CDC::CreateCompatibleDC(HDC dc) {
  Reset();
  m_hDC = ::CreateCompatibleDC(dc);
  m_release = Release::Delete;
  return m_hDC != nullptr;
}

void CDC::FillSolidRect(LPCRECT rect, COLORREF color) {
  // ETO_OPAQUE with no text fills the rectangle with the background colour, without a brush.
  const COLORREF previous = ::SetBkColor(m_hDC, color);
  ::ExtTextOutW(m_hDC, 0, 0, ETO_OPAQUE, rect, nullptr, 0, nullptr);
  ::SetBkColor(m_hDC, previous);
}

int CDC::DrawText(const CString& text, LPRECT rect, UINT format) {
  return ::DrawTextW(m_hDC, text, text.GetLength(), rect, format);
}

BOOL CDC::TextOut(int x, int y, const CString& text) { return ::TextOutW(m_hDC, x, y, text, text.GetLength()); }

CPoint CDC::SetViewportOrg(int x, int y) {
  POINT previous{};
  ::SetViewportOrgEx(m_hDC, x, y, &previous);
  return {previous.x, previous.y};
}

// BeginPaint runs in the body, since constructing the base zeroes m_ps and would wipe its data.
CPaintDC::CPaintDC(HWND window) : CDC(nullptr, Release::EndPaint, window) { m_hDC = ::BeginPaint(window, &m_ps); }
