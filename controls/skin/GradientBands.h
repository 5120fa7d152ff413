#pragma once
// The bands of a label's two-colour gradient: at most 100 solid bands whose colours step
// evenly from the start colour toward the end colour (the end colour itself is never reached).
// Plain C++, tested on the host; the label fills each band with a solid brush.
//
// Example:
//   for (const skin::GradientBand& b : skin::GradientBands({0, 0, 300, 20}, 0x0000FF, 0xFF0000,
//                                                          LabelFill::HorizontalGradient))
//     Fill(b.left, b.top, b.right, b.bottom, b.color);
#include <cstdint>
#include <vector>

// The kind of opaque background a colour label paints.
enum class LabelFill : std::int32_t {
  Solid = 0,
  HorizontalGradient = 1,  // colour changes from left to right
  VerticalGradient = 2,    // colour changes from top to bottom
};

namespace skin {

struct GradientArea {
  int left;
  int top;
  int right;
  int bottom;
};

// One band: the area to fill (right and bottom exclusive) and its COLORREF.
struct GradientBand {
  int left;
  int top;
  int right;
  int bottom;
  std::uint32_t color;
  friend bool operator==(const GradientBand&, const GradientBand&) = default;
};

constexpr int kMaxGradientBands = 100;

// The band count comes from the area's height in both directions. Modes other than the two
// gradients, and areas without height, give no bands.
std::vector<GradientBand> GradientBands(const GradientArea& area, std::uint32_t startColor, std::uint32_t endColor,
                                        LabelFill mode);

}  // namespace skin
