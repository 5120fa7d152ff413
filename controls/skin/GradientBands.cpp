/*
 * Cuts an area into solid strips and gives each a colour by adding a fixed step per component.
 * GradientBands fixes the count, colour steps and strip size first, then walks once from the left
 * or top edge, each strip starting where the previous one ended, so the strips leave no gaps.
 */
#include "GradientBands.h"

#include <algorithm>
#include <array>

namespace skin {
namespace {

constexpr int Component(std::uint32_t color, int index) { return static_cast<int>((color >> (8 * index)) & 0xFFu); }

}  // namespace

std::vector<GradientBand> GradientBands(const GradientArea& area, std::uint32_t startColor, std::uint32_t endColor,
                                        LabelFill mode) {
  std::vector<GradientBand> bands;
  const int height = area.bottom - area.top;
  const int count = std::min(height, kMaxGradientBands);
  if (count <= 0) return bands;
  if (mode != LabelFill::HorizontalGradient && mode != LabelFill::VerticalGradient) return bands;
  const int divisor = count > 1 ? count : 1;

  // Components run in 1/256 steps so that the colours spread evenly; C++ division truncates
  // toward zero, for falling components too.
  std::array<int, 3> value{};
  std::array<int, 3> step{};
  for (int c = 0; c < 3; ++c) {
    value[c] = Component(startColor, c) * 256;
    // From 0 to 255 over 100 bands the step is 65280 / 100 = 652, so the last band has 99 * 652 /
    // 256 = 252.
    step[c] = (Component(endColor, c) - Component(startColor, c)) * 256 / divisor;
  }
  const bool horizontal = mode == LabelFill::HorizontalGradient;
  const int bandSize = horizontal ? (area.right - area.left) / divisor : height / divisor;

  bands.reserve(static_cast<std::size_t>(count));
  int start = horizontal ? area.left : area.top;
  for (int i = 0; i < count; ++i) {
    const bool last = i == count - 1;
    // The last band takes what the division left over: at height 250, bands are 2 high and the
    // last runs from 198 to 250.
    const int end = last ? (horizontal ? area.right : area.bottom) : start + bandSize;
    std::uint32_t color = 0;
    for (int c = 0; c < 3; ++c) color |= (static_cast<std::uint32_t>(value[c] / 256) & 0xFFu) << (8 * c);
    if (horizontal) {
      bands.push_back({start, area.top, end, area.bottom, color});
    } else {
      bands.push_back({area.left, start, area.right, end, color});
    }
    for (int c = 0; c < 3; ++c) value[c] += step[c];
    start = end;
  }
  return bands;
}

}  // namespace skin
