#include "SkinDialog.h"

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "SkinImage.h"
#include "OutlineRuns.h"

namespace {

constexpr UINT kResultsTemplate = 102;

// A region of run rectangles, built in one call; the rectangles are moved by (dx, dy). Null when
// it cannot be made.
CRgn RegionFromRects(const std::vector<skin::OutlineRect>& rects, int dx, int dy) {
  CRgn region;
  if (rects.empty()) {
    region.CreateRectRgn(0, 0, 0, 0);
    return region;
  }
  std::vector<std::byte> storage(sizeof(RGNDATAHEADER) + rects.size() * sizeof(RECT));
  auto* data = reinterpret_cast<RGNDATA*>(storage.data());
  data->rdh.dwSize = sizeof(RGNDATAHEADER);
  data->rdh.iType = RDH_RECTANGLES;
  data->rdh.nCount = static_cast<DWORD>(rects.size());
  data->rdh.nRgnSize = static_cast<DWORD>(rects.size() * sizeof(RECT));
  RECT bounds{0, 0, 0, 0};
  auto* out = reinterpret_cast<RECT*>(data->Buffer);
  for (size_t i = 0; i < rects.size(); ++i) {
    out[i] = RECT{rects[i].left + dx, rects[i].top + dy, rects[i].right + dx, rects[i].bottom + dy};
    ::UnionRect(&bounds, &bounds, &out[i]);
  }
  data->rdh.rcBound = bounds;
  region.Attach(::ExtCreateRegion(nullptr, static_cast<DWORD>(storage.size()), data));
  return region;
}

// A DIB section whose pixels are plain blue-green-red bytes, 3 or 4 to a pixel.
bool IsScannableInPlace(const DIBSECTION& dib) {
  if (dib.dsBm.bmBits == nullptr) return false;
  const DWORD compression = dib.dsBmih.biCompression;
  if (dib.dsBm.bmBitsPixel == 24) return compression == BI_RGB;
  if (dib.dsBm.bmBitsPixel != 32) return false;
  return compression == BI_RGB || (compression == BI_BITFIELDS && dib.dsBitfields[0] == 0xFF0000 &&
                                   dib.dsBitfields[1] == 0x00FF00 && dib.dsBitfields[2] == 0x0000FF);
}

}  // namespace

CSkinDialog::CSkinDialog()
    : CDialog(kResultsTemplate), m_staticBrush(static_cast<HBRUSH>(::GetStockObject(NULL_BRUSH))) {}

CSkinDialog::~CSkinDialog() { ReleaseBitmap(); }

void CSkinDialog::ReleaseBitmap() {
  if (m_bitmap) m_bitmap->DeleteObject();
  m_bitmap.reset();
  m_ownsBitmap = FALSE;
  m_hasBitmap = FALSE;
}

BOOL CSkinDialog::SetBitmap(const wchar_t* path) {
  ReleaseBitmap();
  CBitmap loaded;  // only the source of our copy; released on return
  if (!LoadSkinImage(loaded, path)) return FALSE;
  SetBitmap(loaded);
  return TRUE;
}

BOOL CSkinDialog::SetBitmap(const CBitmap& source) {
  ReleaseBitmap();
  BITMAP info{};
  if (source.GetBitmap(&info) == 0) return FALSE;

  auto copy = std::make_unique<CBitmap>();
  {
    CDC sourceDc;
    sourceDc.CreateCompatibleDC(static_cast<HDC>(nullptr));
    CSelectObject selectSource(sourceDc, source);
    // Made on the DC that holds the source, the copy gets the source's format.
    if (!copy->CreateCompatibleBitmap(sourceDc.GetSafeHdc(), info.bmWidth, info.bmHeight)) return FALSE;
    CDC copyDc;
    copyDc.CreateCompatibleDC(static_cast<HDC>(nullptr));
    CSelectObject selectCopy(copyDc, *copy);
    copyDc.BitBlt(0, 0, info.bmWidth, info.bmHeight, &sourceDc, 0, 0, SRCCOPY);
  }
  m_bitmap = std::move(copy);
  m_ownsBitmap = TRUE;
  m_hasBitmap = TRUE;
  RebuildRegion();
  return TRUE;
}

void CSkinDialog::RebuildRegion() {
  CRgn region;
  if (m_clipping) region = BuildClippedRegion();
  if (region.IsNull()) {
    CRect window;
    GetWindowRect(&window);
    region.CreateRectRgn(0, 0, window.Width(), window.Height());
  }
  HandRegionToWindow(std::move(region));
}

CRgn CSkinDialog::BuildClippedRegion() const {
  if (!m_hasBitmap) return {};
  CRect window;
  GetWindowRect(&window);
  CRect client;
  GetClientRect(&client);
  // Where the client area sits inside the window: (0, 0) for borderless windows.
  CPoint clientOrigin(0, 0);
  ClientToScreen(&clientOrigin);
  const int dx = clientOrigin.x - window.left;
  const int dy = clientOrigin.y - window.top;

  // 24- and 32-bit RGB copies are scanned where they lie; other formats are read converted.
  DIBSECTION dib{};
  if (::GetObjectW(*m_bitmap, sizeof(dib), &dib) < static_cast<int>(sizeof(BITMAP))) return {};
  const int width = dib.dsBm.bmWidth;
  const int height = dib.dsBm.bmHeight;
  std::vector<std::uint8_t> converted;
  skin::DibRows image{};
  if (IsScannableInPlace(dib)) {
    ::GdiFlush();  // drawing still queued for the bitmap lands first
    const int stride = ((width * dib.dsBm.bmBitsPixel + 31) / 32) * 4;
    image = {
        {static_cast<const std::uint8_t*>(dib.dsBm.bmBits), static_cast<size_t>(stride) * static_cast<size_t>(height)},
        width,
        height,
        stride,
        dib.dsBm.bmBitsPixel / 8,
        dib.dsBmih.biHeight > 0};
  } else {
    converted.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    BITMAPINFO request{};
    request.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    request.bmiHeader.biWidth = width;
    request.bmiHeader.biHeight = -height;  // top-down
    request.bmiHeader.biPlanes = 1;
    request.bmiHeader.biBitCount = 32;
    request.bmiHeader.biCompression = BI_RGB;
    CClientDC screen(nullptr);
    if (::GetDIBits(screen, *m_bitmap, 0, static_cast<UINT>(height), converted.data(), &request, DIB_RGB_COLORS) !=
        height) {
      return {};
    }
    image = {converted, width, height, width * 4, 4, false};
  }

  const auto rows = skin::OutlineRuns(image, client.Width(), client.Height(), m_keyColor);
  CRgn region = RegionFromRects(skin::CoalesceRows(rows), dx, dy);
  if (region.IsNull()) return region;

  // The frame around the client area, for windows that have one, stays part of the window.
  if (dx != 0 || dy != 0 || client.Width() != window.Width() || client.Height() != window.Height()) {
    CRgn frame;
    frame.CreateRectRgn(0, 0, window.Width(), window.Height());
    CRgn inside;
    inside.CreateRectRgn(dx, dy, dx + client.Width(), dy + client.Height());
    frame.CombineRgn(&frame, &inside, RGN_DIFF);
    region.CombineRgn(&region, &frame, RGN_OR);
  }
  return region;
}

void CSkinDialog::HandRegionToWindow(CRgn region) {
  // Once the window has taken the region, it is the window's: let go of it without deleting it.
  // A region the window refused is deleted with `region`.
  if (!region.IsNull() && SetWindowRgn(region, TRUE)) region.Detach();
}

BOOL CSkinDialog::OnEraseBkgnd(CDC* dc) {
  if (!m_hasBitmap) return CDialog::OnEraseBkgnd(dc);
  CRect client;
  GetClientRect(&client);
  CDC memory;
  memory.CreateCompatibleDC(dc);
  CSelectObject select(memory, *m_bitmap);
  dc->BitBlt(0, 0, client.Width(), client.Height(), &memory, 0, 0, SRCCOPY);
  return TRUE;
}

void CSkinDialog::OnLButtonDown(UINT flags, CPoint point) {
  CDialog::OnLButtonDown(flags, point);
  // Posted, not sent: the system's move loop then starts from our own message loop, as if the
  // caption had been pressed, and runs until the button is released.
  if (m_dragAnywhere) PostMessage(WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(point.x, point.y));
}

HBRUSH CSkinDialog::OnCtlColor(CDC* dc, CWnd* control, UINT kind) {
  const HBRUSH defaultBrush = CDialog::OnCtlColor(dc, control, kind);
  if (!m_transparentStatics || kind != CTLCOLOR_STATIC || control == nullptr) return defaultBrush;
  wchar_t className[256] = {};
  ::GetClassNameW(control->m_hWnd, className, static_cast<int>(std::size(className)));
  // A trackbar paints its own background with this brush; a hollow one would leave garbage.
  if (::lstrcmpW(className, TRACKBAR_CLASSW) == 0) return defaultBrush;
  dc->SetBkMode(TRANSPARENT);
  return m_staticBrush;
}

BEGIN_MESSAGE_MAP(CSkinDialog, CDialog)
  ON_WM_ERASEBKGND()
  ON_WM_LBUTTONDOWN()
  ON_WM_CTLCOLOR()
END_MESSAGE_MAP()
