// giflib as the independent decoder: every image of a GIF, decoded and resolved to colours.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace giftest {

// One image as giflib renders it on its own: its rectangle and its pixels in row order
// (de-interlaced), each 0xRRGGBB, or kTransparent where the graphic control extension
// before it marks the index transparent.
struct DecodedImage {
  int left = 0, top = 0, width = 0, height = 0;
  bool interlaced = false;
  std::vector<std::uint32_t> pixels;
  bool operator==(const DecodedImage&) const = default;
};
inline constexpr std::uint32_t kTransparent = 0xFF000000u;

struct Decoded {
  std::vector<DecodedImage> images;  // every image decoded completely, in file order
  std::string error;                 // why decoding stopped early, empty at a clean trailer
};

Decoded DecodeWithGiflib(std::span<const std::uint8_t> bytes);

}  // namespace giftest
