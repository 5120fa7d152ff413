#pragma once
// The window outline of a skinned dialog as rectangles: every pixel of the scan area that is
// not of the key colour, one rectangle per maximal run of such pixels in a row. Plain C++, so
// the host tests run it under the sanitizers; the dialog feeds it pixels read with GetDIBits.
//
// Example:
//   skin::DibRows image{bits, width, height, stride, 3, true};  // a 24-bit bottom-up DIB
//   auto rows = skin::OutlineRuns(image, 4, 3, RGB(255, 0, 0));
//   auto rects = skin::CoalesceRows(rows);  // the same pixels, fewer rectangles
#include <cstdint>
#include <span>
#include <vector>

namespace skin {

// Right and bottom are exclusive, as in a Win32 RECT.
struct OutlineRect {
  int left;
  int top;
  int right;
  int bottom;
  friend bool operator==(const OutlineRect&, const OutlineRect&) = default;
};

// The pixel rows of a 24- or 32-bit DIB: each pixel is blue, green, red (and an unused fourth
// byte at 32 bits). Rows are stride bytes apart, the last row first when bottomUp.
struct DibRows {
  std::span<const std::uint8_t> bytes;
  int width;
  int height;
  int stride;
  int bytesPerPixel;  // 3 or 4
  bool bottomUp;
};

// A COLORREF (red in the low byte) with flag bits in its high byte names no pixel colour:
// such a key colour matches nothing.
constexpr bool IsPlainColor(std::uint32_t colorref) { return (colorref & 0xFF000000u) == 0; }

// The one-pixel-high run rectangles of the scan area: columns 0..scanWidth-1 and rows
// 0..scanHeight-1 of the image (row 0 at the top), both cut to the image's size. Rows top to
// bottom, runs left to right. Nothing when the rows do not fit the bytes given.
std::vector<OutlineRect> OutlineRuns(const DibRows& image, int scanWidth, int scanHeight, std::uint32_t keyColorref);

// Merges consecutive rows whose runs are identical into taller rectangles: the same set of
// pixels, in the banded order a region keeps (top to bottom, then left to right).
std::vector<OutlineRect> CoalesceRows(const std::vector<OutlineRect>& rows);

}  // namespace skin
