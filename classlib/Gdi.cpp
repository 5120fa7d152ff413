#include "Gdi.h"

#include <cstdlib>

#include "Dc.h"

CGdiObject& CGdiObject::operator=(CGdiObject&& other) noexcept {
  if (this != &other) {
    DeleteObject();
    m_hObject = other.m_hObject;
    other.m_hObject = nullptr;
  }
  return *this;
}

BOOL CGdiObject::Attach(HGDIOBJ object) {
  DeleteObject();
  if (object == nullptr) return FALSE;
  m_hObject = object;
  ++s_live;
  return TRUE;
}

HGDIOBJ CGdiObject::Detach() {
  HGDIOBJ object = m_hObject;
  if (object != nullptr) --s_live;
  m_hObject = nullptr;
  return object;
}

BOOL CGdiObject::DeleteObject() {
  if (m_hObject == nullptr) return FALSE;
  const BOOL deleted = ::DeleteObject(Detach());
  return deleted;
}

BOOL CBitmap::LoadFromFile(const wchar_t* path) {
  return Attach(::LoadImageW(nullptr, path, IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE | LR_CREATEDIBSECTION));
}

BOOL CBitmap::LoadBitmap(UINT resourceId) {
  return Attach(::LoadBitmapW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(resourceId)));
}

BOOL CBitmap::CreateCompatibleBitmap(CDC* dc, int width, int height) {
  return CreateCompatibleBitmap(dc ? dc->GetSafeHdc() : nullptr, width, height);
}

BOOL CBitmap::CreateCompatibleBitmap(HDC dc, int width, int height) {
  return Attach(::CreateCompatibleBitmap(dc, width, height));
}

int CBitmap::GetBitmap(BITMAP* info) const { return m_hObject ? ::GetObjectW(m_hObject, sizeof(BITMAP), info) : 0; }

BOOL CFont::CreateFontIndirect(const LOGFONTW* logFont) { return Attach(::CreateFontIndirectW(logFont)); }

BOOL CFont::CreatePointFont(int pointSizeTenths, const wchar_t* faceName, CDC* dc) {
  HDC target = dc ? dc->GetSafeHdc() : ::GetDC(nullptr);
  LOGFONTW logFont{};
  logFont.lfCharSet = DEFAULT_CHARSET;
  lstrcpynW(logFont.lfFaceName, faceName ? faceName : L"", LF_FACESIZE);
  // Tenths of a point to logical units of the target, as a character height (negative).
  POINT size{0, ::MulDiv(::GetDeviceCaps(target, LOGPIXELSY), pointSizeTenths, 720)};
  POINT origin{0, 0};
  ::DPtoLP(target, &size, 1);
  ::DPtoLP(target, &origin, 1);
  logFont.lfHeight = -std::abs(size.y - origin.y);
  if (!dc) ::ReleaseDC(nullptr, target);
  return CreateFontIndirect(&logFont);
}

int CFont::GetLogFont(LOGFONTW* logFont) const {
  return m_hObject ? ::GetObjectW(m_hObject, sizeof(LOGFONTW), logFont) : 0;
}

BOOL CBrush::CreateSolidBrush(COLORREF color) { return Attach(::CreateSolidBrush(color)); }
BOOL CBrush::CreateSysColorBrush(int index) { return CreateSolidBrush(::GetSysColor(index)); }
int CBrush::GetLogBrush(LOGBRUSH* logBrush) const {
  return m_hObject ? ::GetObjectW(m_hObject, sizeof(LOGBRUSH), logBrush) : 0;
}

BOOL CPen::CreatePen(int style, int width, COLORREF color) { return Attach(::CreatePen(style, width, color)); }

BOOL CRgn::CreateRectRgn(int left, int top, int right, int bottom) {
  return Attach(::CreateRectRgn(left, top, right, bottom));
}

int CRgn::CombineRgn(const CRgn* a, const CRgn* b, int mode) {
  return ::CombineRgn(*this, a ? static_cast<HRGN>(*a) : nullptr, b ? static_cast<HRGN>(*b) : nullptr, mode);
}
