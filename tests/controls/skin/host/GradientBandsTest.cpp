// Gradient bands against figures worked out by hand from the banding rule.
#include <gtest/gtest.h>

#include "GradientBands.h"

namespace {

using skin::GradientBand;
using skin::GradientBands;

// The height of 120 asks for more bands than the maximum of 100, so the count stops there.
// Components are scaled by 256 before the division: 255 * 256 = 65280, and 65280 / 100 gives a
// step of 652. Band 1 is then 652 / 256 = 2, and band 99 is 99 * 652 / 256 = 252, or 0xFC.
TEST(GradientBandsTest, BlackToWhiteOnATallLabelGivesAHundredBands) {
  const auto bands = GradientBands({0, 0, 50, 120}, 0x000000, 0xFFFFFF, LabelFill::VerticalGradient);
  ASSERT_EQ(bands.size(), 100u);
  EXPECT_EQ(bands[0], (GradientBand{0, 0, 50, 1, 0x000000}));
  EXPECT_EQ(bands[1], (GradientBand{0, 1, 50, 2, 0x020202}));
  // 120 / 100 rows each; the last band takes the rest, and the end colour is never reached.
  EXPECT_EQ(bands[99], (GradientBand{0, 99, 50, 120, 0xFCFCFC}));
}

TEST(GradientBandsTest, TwentyBandsFromRedToBlueOnATwentyPixelLabel) {
  // COLORREF keeps red in the low byte, so 0x0000FF is red and 0xFF0000 is blue. The step is 65280
  // / 20 = 3264, down for red and up for blue.
  const auto bands = GradientBands({0, 0, 300, 20}, 0x0000FF, 0xFF0000, LabelFill::HorizontalGradient);
  ASSERT_EQ(bands.size(), 20u);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(bands[static_cast<size_t>(i)].left, 15 * i);
    EXPECT_EQ(bands[static_cast<size_t>(i)].right, 15 * i + 15);
    EXPECT_EQ(bands[static_cast<size_t>(i)].top, 0);
    EXPECT_EQ(bands[static_cast<size_t>(i)].bottom, 20);
  }
  EXPECT_EQ(bands[0].color, 0x0000FFu);
  EXPECT_EQ(bands[1].color, 0x0C00F2u);  // red 65280-3264 = 62016 -> 242, blue 3264 -> 12
  EXPECT_EQ(bands[19].color, 0xF2000Cu);
}

TEST(GradientBandsTest, TheLastBandReachesTheFarEdge) {
  // 305 pixels over 20 bands give 15 each with 5 left over, so the last band starts at 295 and is
  // 20 wide.
  const auto wide = GradientBands({10, 5, 315, 25}, 0, 0xFFFFFF, LabelFill::HorizontalGradient);
  ASSERT_EQ(wide.size(), 20u);
  EXPECT_EQ(wide[18].left, 10 + 18 * 15);
  EXPECT_EQ(wide[19].left, 10 + 19 * 15);
  EXPECT_EQ(wide[19].right, 315);
  const auto tall = GradientBands({10, 5, 20, 12}, 0, 0xFFFFFF, LabelFill::VerticalGradient);
  ASSERT_EQ(tall.size(), 7u);
  EXPECT_EQ(tall[6], (GradientBand{10, 11, 20, 12, 0xDADADA}));  // 6 * (65280 / 7 = 9325) / 256 = 218
}

TEST(GradientBandsTest, HeightDecidesTheBandCountAlsoAcross) {
  // Three rows give three bands, although they are laid out over 300 columns. The step is 65280 /
  // 3 = 21760, so red goes 0, 85 (0x55), 170 (0xAA).
  const auto bands = GradientBands({0, 0, 300, 3}, 0x000000, 0x0000FF, LabelFill::HorizontalGradient);
  ASSERT_EQ(bands.size(), 3u);
  EXPECT_EQ(bands[0], (GradientBand{0, 0, 100, 3, 0x000000}));
  EXPECT_EQ(bands[1], (GradientBand{100, 0, 200, 3, 0x000055}));
  EXPECT_EQ(bands[2], (GradientBand{200, 0, 300, 3, 0x0000AA}));
}

TEST(GradientBandsTest, FallingComponentsStepTowardZero) {
  // 65280 / 100 = 652.8: the step is -652, not -653, so band 20 is 52240 / 256 = 204.06.
  const auto bands = GradientBands({0, 0, 10, 100}, 0xFFFFFF, 0x000000, LabelFill::VerticalGradient);
  ASSERT_EQ(bands.size(), 100u);
  // A step rounded down to -653 would give 52220 / 256 = 203, or 0xCB, here.
  EXPECT_EQ(bands[20].color, 0xCCCCCCu);
  EXPECT_EQ(bands[99].color, 0x020202u);  // 65280 - 99 * 652 = 732 -> 2.86
}

TEST(GradientBandsTest, OnePixelHighGivesOneBandOfTheStartColour) {
  // Band 0 adds no step, so a lone band keeps the start colour exactly.
  const auto bands = GradientBands({3, 4, 40, 5}, 0x123456, 0xFFFFFF, LabelFill::HorizontalGradient);
  ASSERT_EQ(bands.size(), 1u);
  EXPECT_EQ(bands[0], (GradientBand{3, 4, 40, 5, 0x123456}));
}

TEST(GradientBandsTest, NothingWithoutHeightOrWithoutAGradientMode) {
  EXPECT_TRUE(GradientBands({0, 0, 100, 0}, 0, 0xFFFFFF, LabelFill::VerticalGradient).empty());
  // Bottom above top makes the height -5, which counts as no height.
  EXPECT_TRUE(GradientBands({0, 10, 100, 5}, 0, 0xFFFFFF, LabelFill::HorizontalGradient).empty());
  EXPECT_TRUE(GradientBands({0, 0, 100, 20}, 0, 0xFFFFFF, LabelFill::Solid).empty());
  EXPECT_TRUE(GradientBands({0, 0, 100, 20}, 0, 0xFFFFFF, static_cast<LabelFill>(7)).empty());
}

}  // namespace
