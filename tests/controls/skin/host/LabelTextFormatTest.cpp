// The label's DrawText format from its style and text.
#include <gtest/gtest.h>

#include "LabelTextFormat.h"

namespace {

TEST(LabelTextFormatTest, FollowsTheStaticStyle) {
  struct Case {
    std::uint32_t style;
    const wchar_t* text;
    unsigned format;
  } cases[] = {
      {0x0 /* SS_LEFT */, L"a b", 0x10},
      {0x1 /* SS_CENTER */, L"a b", 0x11},
      {0x2 /* SS_RIGHT */, L"a b", 0x12},
      {0xC /* SS_LEFTNOWORDWRAP */, L"a b", 0x0},
      {0xB /* SS_SIMPLE */, L"a b", 0x10},
      {0x50000000 | 0x100 /* child, visible, SS_NOTIFY, SS_LEFT */, L"a", 0x10},
      {0x200 /* SS_CENTERIMAGE */, L"one line", 0x25},
      {0x202 /* SS_CENTERIMAGE | SS_RIGHT */, L"one line", 0x25},
      {0x200, L"two\r\nlines", 0x1},
      {0x200, L"only\na line feed", 0x25},
      {0x200, L"only\ra return", 0x25},
      {0x20C, L"", 0x25},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(skin::LabelTextFormat(c.style, c.text), c.format) << std::hex << c.style;
  }
}

}  // namespace
