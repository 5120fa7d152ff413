/*
 * Turns an image into rectangles covering the pixels that differ from a key colour. OutlineRuns
 * scans row by row and emits one-pixel-high runs; CoalesceRows then joins equal neighbouring rows,
 * and relies on the top-to-bottom, left-to-right order in which the first step emits them.
 */
#include "OutlineRuns.h"

#include <algorithm>
#include <cstddef>

namespace skin {
namespace {

// Checked before any pixel is read, since the scan uses raw pointers. The size product is formed
// in size_t, where a large stride times height would overflow int.
bool RowsFit(const DibRows& image) {
  if (image.width <= 0 || image.height <= 0) return false;
  if (image.bytesPerPixel != 3 && image.bytesPerPixel != 4) return false;
  if (image.stride < image.width * image.bytesPerPixel) return false;
  return image.bytes.size() >= static_cast<std::size_t>(image.stride) * static_cast<std::size_t>(image.height);
}

}  // namespace

std::vector<OutlineRect> OutlineRuns(const DibRows& image, int scanWidth, int scanHeight, std::uint32_t keyColorref) {
  std::vector<OutlineRect> runs;
  const int w = std::min(scanWidth, image.width);
  const int h = std::min(scanHeight, image.height);
  if (w <= 0 || h <= 0 || !RowsFit(image)) return runs;

  const bool keyCanMatch = IsPlainColor(keyColorref);
  // A DIB pixel's bytes in memory order: blue, green, red.
  const std::uint8_t keyBlue = static_cast<std::uint8_t>(keyColorref >> 16);
  const std::uint8_t keyGreen = static_cast<std::uint8_t>(keyColorref >> 8);
  const std::uint8_t keyRed = static_cast<std::uint8_t>(keyColorref);
  const auto step = static_cast<std::size_t>(image.bytesPerPixel);
  for (int y = 0; y < h; ++y) {
    // The flip uses the full image height, not h, so a shorter scan drops rows at the bottom of
    // the picture: with height 3, y 0 is stored row 2.
    const int storedRow = image.bottomUp ? image.height - 1 - y : y;
    const std::uint8_t* row =
        image.bytes.data() + static_cast<std::size_t>(storedRow) * static_cast<std::size_t>(image.stride);
    int start = 0;
    for (int x = 0; x < w; ++x) {
      const std::uint8_t* pixel = row + static_cast<std::size_t>(x) * step;
      if (!keyCanMatch || pixel[0] != keyBlue || pixel[1] != keyGreen || pixel[2] != keyRed) continue;
      // Key pixels side by side leave x equal to start and so add no empty run. With K for key,
      // the row K..K. gives 1 to 3 here and 4 to 5 after the loop.
      if (x > start) runs.push_back({start, y, x, y + 1});
      start = x + 1;
    }
    if (start != w) runs.push_back({start, y, w, y + 1});
  }
  return runs;
}

std::vector<OutlineRect> CoalesceRows(const std::vector<OutlineRect>& rows) {
  std::vector<OutlineRect> merged;
  merged.reserve(rows.size());
  // Runs of the band being extended: merged[bandBegin, merged.size()).
  std::size_t bandBegin = 0;
  std::size_t i = 0;
  while (i < rows.size()) {
    const int y = rows[i].top;
    std::size_t rowEnd = i;
    while (rowEnd < rows.size() && rows[rowEnd].top == y) ++rowEnd;
    const std::size_t count = rowEnd - i;

    const std::size_t bandCount = merged.size() - bandBegin;
    // The band must end exactly at this row: a row made up of key pixels alone has no runs, and
    // joining across it would cover its pixels.
    bool extends = bandCount == count && bandCount > 0 && merged[bandBegin].bottom == y;
    for (std::size_t k = 0; extends && k < count; ++k) {
      extends = merged[bandBegin + k].left == rows[i + k].left && merged[bandBegin + k].right == rows[i + k].right;
    }
    if (extends) {
      for (std::size_t k = 0; k < count; ++k) merged[bandBegin + k].bottom = rows[i + k].bottom;
    } else {
      bandBegin = merged.size();
      merged.insert(merged.end(), rows.begin() + static_cast<std::ptrdiff_t>(i),
                    rows.begin() + static_cast<std::ptrdiff_t>(rowEnd));
    }
    i = rowEnd;
  }
  return merged;
}

}  // namespace skin
