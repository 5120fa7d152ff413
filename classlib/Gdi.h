#pragma once
// Owning wrappers for GDI objects. Each wrapper owns at most one object and deletes it when it
// is replaced, deleted or destroyed; Detach() hands the object over (for example a region given
// to SetWindowRgn). The live counter lets tests prove that nothing is leaked, since Wine's
// GetGuiResources does not count GDI objects.
//
// Example: CBrush brush; brush.CreateSolidBrush(RGB(0, 0, 0)); dc.FillRect(&r, &brush);
#include <windows.h>

#include <atomic>

#include "Handles.h"

class CDC;

class CGdiObject {
 public:
  CGdiObject() = default;
  CGdiObject(const CGdiObject&) = delete;
  CGdiObject& operator=(const CGdiObject&) = delete;
  CGdiObject(CGdiObject&& other) noexcept = default;
  CGdiObject& operator=(CGdiObject&& other) noexcept;
  virtual ~CGdiObject() { DeleteObject(); }

  // Takes ownership; a previously owned object is deleted first.
  BOOL Attach(HGDIOBJ object);
  // Gives up ownership without deleting.
  HGDIOBJ Detach();
  // Deletes the owned object; TRUE when there was one and it was deleted.
  BOOL DeleteObject();
  HGDIOBJ GetSafeHandle() const { return m_object.get(); }
  bool IsNull() const { return !m_object; }

  // Number of GDI objects currently owned by wrappers in this process.
  static long LiveObjects() { return s_live.load(); }

 private:
  GdiHandle<HGDIOBJ> m_object;
  static inline std::atomic<long> s_live{0};
};

class CBitmap : public CGdiObject {
 public:
  operator HBITMAP() const { return static_cast<HBITMAP>(GetSafeHandle()); }
  // Loads a .bmp file as a DIB section (the image's own size).
  BOOL LoadFromFile(const wchar_t* path);
  BOOL CreateCompatibleBitmap(CDC* dc, int width, int height);
  BOOL CreateCompatibleBitmap(HDC dc, int width, int height);
  int GetBitmap(BITMAP* info) const;
};

class CFont : public CGdiObject {
 public:
  operator HFONT() const { return static_cast<HFONT>(GetSafeHandle()); }
  BOOL CreateFontIndirect(const LOGFONTW* logFont);
  // Height from tenths of a point at the resolution of dc (the screen when null).
  BOOL CreatePointFont(int pointSizeTenths, const wchar_t* faceName, CDC* dc = nullptr);
  int GetLogFont(LOGFONTW* logFont) const;
};

class CBrush : public CGdiObject {
 public:
  CBrush() = default;
  explicit CBrush(COLORREF color) { CreateSolidBrush(color); }
  operator HBRUSH() const { return static_cast<HBRUSH>(GetSafeHandle()); }
  BOOL CreateSolidBrush(COLORREF color);
  int GetLogBrush(LOGBRUSH* logBrush) const;
};

class CRgn : public CGdiObject {
 public:
  operator HRGN() const { return static_cast<HRGN>(GetSafeHandle()); }
  BOOL CreateRectRgn(int left, int top, int right, int bottom);
  int CombineRgn(const CRgn* a, const CRgn* b, int mode);
};
