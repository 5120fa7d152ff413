/*
 * Draws both frames over copies of one fully transparent image and chains them through GifBuilder.
 * Disposal 1 leaves frame 0 in place, so its red stays visible in the top right quarter, where
 * frame 1 is transparent.
 */
#include "ShippedShape.h"

#include "GifBuilder.h"

namespace giftest {

std::vector<std::uint8_t> ShippedShapeGif() {
  Palette table = Distinct(256);
  table[kShippedTransparent] = {255, 255, 255};
  table[kShippedRedIndex] = {255, 0, 0};
  table[kShippedBlueIndex] = {0, 0, 255};

  Image top = Solid(0, 0, kShippedWidth, kShippedHeight, kShippedTransparent);
  // Copied while top is still fully transparent, so neither frame picks up the other's colour.
  Image left = top;
  for (int y = 0; y < kShippedHeight; ++y) {
    for (int x = 0; x < kShippedWidth; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * kShippedWidth + x;
      if (y < kShippedHeight / 2) {
        top.pixels[i] = kShippedRedIndex;
      }
      if (x < kShippedWidth / 2) {
        left.pixels[i] = kShippedBlueIndex;
      }
    }
  }
  return GifBuilder("89a")
      .Screen(kShippedWidth, kShippedHeight, table, kShippedTransparent)
      .LoopExtension(0)
      .GraphicControl(1, 70, kShippedTransparent)
      .AddImage(top)
      .GraphicControl(1, 70, kShippedTransparent)
      .AddImage(left)
      .Trailer()
      .Bytes();
}

}  // namespace giftest
