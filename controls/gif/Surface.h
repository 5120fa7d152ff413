// An off-screen drawing surface: a memory device context with a bitmap of its own selected into
// it. The animated picture's canvas is one, and so is the area saved under a frame that asks
// for the previous picture back. Before either part is deleted the context gets its original
// bitmap back, so that neither deletion fails.
//
// Usage:
//   gif::Surface canvas;
//   if (canvas.Create(windowDc, 180, 156)) BitBlt(canvas.Dc(), ...);
#pragma once

#include <windows.h>

#include "Dc.h"
#include "Gdi.h"

namespace gif {

class Surface {
 public:
  Surface() = default;
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;
  ~Surface() { Destroy(); }

  // Context and bitmap both compatible with reference, so the bitmap takes its colour
  // format (a bitmap compatible with a fresh memory context would be monochrome). Replaces
  // any previous surface; on failure nothing is left.
  bool Create(HDC reference, int width, int height);
  void Destroy();

  bool Exists() const { return m_dc.GetSafeHdc() != nullptr; }
  HDC Dc() const { return m_dc.GetSafeHdc(); }
  HBITMAP Bitmap() const { return m_bitmap; }

 private:
  CDC m_dc;
  CBitmap m_bitmap;
  HGDIOBJ m_oldBitmap = nullptr;
};

}  // namespace gif
