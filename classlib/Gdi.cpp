/*
 * Fills the wrappers with new GDI objects, passing each handle through Attach, which drops the
 * previous object and counts the new one. Only Attach and Detach change the live counter, so
 * deletion goes through Detach too. The info getters return 0 for an empty wrapper instead of
 * asking GDI.
 */
#include "Gdi.h"

#include <cstdlib>
#include <optional>
#include <utility>

#include "Dc.h"

// A moved object stays counted once: it only changes owners.
CGdiObject& CGdiObject::operator=(CGdiObject&& other) noexcept {
  if (this != &other) {
    // The replaced object must leave through DeleteObject, or it would stay in the live count.
    DeleteObject();
    m_object = std::move(other.m_object);
  }
  return *this;
}

BOOL CGdiObject::Attach(HGDIOBJ object) {
  DeleteObject();
  // The old object is already gone here, so a failed create leaves the wrapper empty.
  if (object == nullptr) return FALSE;
  m_object.reset(object);
  ++s_live;
  return TRUE;
}

HGDIOBJ CGdiObject::Detach() {
  if (m_object) --s_live;
  return m_object.release();
}

BOOL CGdiObject::DeleteObject() {
  // Deleted here rather than by the owner, for the result.
  if (!m_object) return FALSE;
  return ::DeleteObject(Detach());
}

BOOL CBitmap::LoadFromFile(const wchar_t* path) {
  return Attach(::LoadImageW(nullptr, path, IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE | LR_CREATEDIBSECTION));
}

BOOL CBitmap::CreateCompatibleBitmap(CDC* dc, int width, int height) {
  return CreateCompatibleBitmap(dc ? dc->GetSafeHdc() : nullptr, width, height);
}

BOOL CBitmap::CreateCompatibleBitmap(HDC dc, int width, int height) {
  return Attach(::CreateCompatibleBitmap(dc, width, height));
}

int CBitmap::GetBitmap(BITMAP* info) const {
  return IsNull() ? 0 : ::GetObjectW(GetSafeHandle(), sizeof(BITMAP), info);
}

BOOL CFont::CreateFontIndirect(const LOGFONTW* logFont) { return Attach(::CreateFontIndirectW(logFont)); }

BOOL CFont::CreatePointFont(int pointSizeTenths, const wchar_t* faceName, CDC* dc) {
  std::optional<CClientDC> screen;  // only when no dc is given
  if (!dc) screen.emplace(nullptr);
  const HDC target = dc ? dc->GetSafeHdc() : screen->GetSafeHdc();
  LOGFONTW logFont{};
  logFont.lfCharSet = DEFAULT_CHARSET;
  lstrcpynW(logFont.lfFaceName, faceName ? faceName : L"", LF_FACESIZE);
  // Tenths of a point to logical units of the target, as a character height (negative).
  POINT size{0, ::MulDiv(::GetDeviceCaps(target, LOGPIXELSY), pointSizeTenths, 720)};
  // DPtoLP also applies the origins of the mapping, so the converted zero point is subtracted to
  // leave a pure length.
  POINT origin{0, 0};
  ::DPtoLP(target, &size, 1);
  ::DPtoLP(target, &origin, 1);
  // At 96 dpi, 90 tenths gives MulDiv(96, 90, 720) = 12, so lfHeight is -12 under MM_TEXT.
  logFont.lfHeight = -std::abs(size.y - origin.y);
  return CreateFontIndirect(&logFont);
}

int CFont::GetLogFont(LOGFONTW* logFont) const {
  return IsNull() ? 0 : ::GetObjectW(GetSafeHandle(), sizeof(LOGFONTW), logFont);
}

BOOL CBrush::CreateSolidBrush(COLORREF color) { return Attach(::CreateSolidBrush(color)); }
int CBrush::GetLogBrush(LOGBRUSH* logBrush) const {
  return IsNull() ? 0 : ::GetObjectW(GetSafeHandle(), sizeof(LOGBRUSH), logBrush);
}

BOOL CRgn::CreateRectRgn(int left, int top, int right, int bottom) {
  return Attach(::CreateRectRgn(left, top, right, bottom));
}

// Writes into the region already owned, so one must have been created first; handle and live count
// stay the same.
int CRgn::CombineRgn(const CRgn* a, const CRgn* b, int mode) {
  return ::CombineRgn(*this, a ? static_cast<HRGN>(*a) : nullptr, b ? static_cast<HRGN>(*b) : nullptr, mode);
}
