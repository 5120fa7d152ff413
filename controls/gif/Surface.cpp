/*
 * Pairs a memory context with its bitmap; Create begins with Destroy, so one object can be filled
 * again.
 */
#include "Surface.h"

namespace gif {

bool Surface::Create(HDC reference, int width, int height) {
  Destroy();
  if (!m_dc.CreateCompatibleDC(reference)) {
    m_dc.DeleteDC();
    return false;
  }
  if (!m_bitmap.CreateCompatibleBitmap(reference, width, height)) {
    m_dc.DeleteDC();
    return false;
  }
  m_oldBitmap = m_dc.SelectObject(&m_bitmap);
  return true;
}

void Surface::Destroy() {
  // Without a completed Create there is no old bitmap to select back.
  if (m_dc.GetSafeHdc() != nullptr && m_oldBitmap != nullptr) {
    m_dc.SelectObject(m_oldBitmap);
  }
  m_oldBitmap = nullptr;
  m_dc.DeleteDC();
  m_bitmap.DeleteObject();
}

}  // namespace gif
