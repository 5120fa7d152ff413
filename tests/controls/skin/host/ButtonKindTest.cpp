// The skin button's behaviour kind for every button type.
#include <gtest/gtest.h>

#include "ButtonKind.h"

namespace {

TEST(ButtonKindTest, EveryButtonType) {
  // Type values 0..15: PUSHBUTTON, DEFPUSHBUTTON, CHECKBOX, AUTOCHECKBOX, RADIOBUTTON, 3STATE,
  // AUTO3STATE, GROUPBOX, USERBUTTON, AUTORADIOBUTTON, PUSHBOX, OWNERDRAW, and 12..15.
  const ButtonKind P = ButtonKind::Push, C = ButtonKind::CheckBox, R = ButtonKind::Radio;
  const ButtonKind expected[16] = {P, P, P, C, P, P, P, C, P, R, P, C, P, R, P, C};
  for (std::uint32_t type = 0; type < 16; ++type) {
    EXPECT_EQ(skin::ButtonKindFromStyle(type), expected[type]) << type;
    // Window styles and the upper button bits do not change the kind.
    EXPECT_EQ(skin::ButtonKindFromStyle(0x50010000 | 0x0F00 | type), expected[type]) << type;
  }
  // Bits 4 to 7 of the low byte (text placement, icon, bitmap) are not type bits either.
  EXPECT_EQ(skin::ButtonKindFromStyle(0x20 | 0x3), C);
  EXPECT_EQ(skin::ButtonKindFromStyle(0x80 | 0x9), R);
  EXPECT_EQ(skin::ButtonKindFromStyle(0xF0), P);
}

}  // namespace
