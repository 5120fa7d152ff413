// A GIF shaped like the animation the scanner ships: GIF89a, 180 x 156, a 256-entry global
// table, background index 199 (white), a loop-count application extension, and two
// full-screen frames, each with a graphic control extension (disposal 1, transparent index
// 199, delay 70). The pictures are plain so that tests can tell the frames apart on screen:
//   frame 0: top half red, bottom half transparent;
//   frame 1: left half blue, right half transparent.
#pragma once

#include <cstdint>
#include <vector>

namespace giftest {

inline constexpr int kShippedWidth = 180;
inline constexpr int kShippedHeight = 156;
inline constexpr std::uint8_t kShippedTransparent = 199;
inline constexpr std::uint8_t kShippedRedIndex = 10;
inline constexpr std::uint8_t kShippedBlueIndex = 20;

std::vector<std::uint8_t> ShippedShapeGif();

}  // namespace giftest
