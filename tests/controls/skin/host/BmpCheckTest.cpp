// The .bmp completeness check: bitmaps written byte by byte here, cut and damaged on purpose,
// and the scanner's own skin.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "BmpCheck.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes the low byte first, as .bmp fields are stored: 300 becomes 2C 01. Bits above the
// sixteenth are dropped, and the vector must already reach past at + 1.
void Put16(Bytes& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
  Put16(b, at, v & 0xFFFF);
  Put16(b, at + 2, v >> 16);
}

// The defaults describe a 78-byte file: 54 bytes of headers and two rows of 12 bytes, each 9 bytes
// of pixels padded to a multiple of four.
struct Layout {
  std::int32_t width = 3;
  std::int32_t height = 2;
  std::uint32_t bits = 24;
  std::uint32_t compression = 0;
  std::uint32_t colorsUsed = 0;  // table entries written for <= 8 bits (0: all)
  std::uint32_t masks = 0;       // channel-mask bytes after a 40-byte header
  std::uint32_t rleBytes = 0;    // pixel bytes of a run-length encoded image
  bool core = false;             // 12-byte header
  bool zeroOffset = false;
};

// A bitmap file as the layout describes it, every announced byte present.
Bytes Write(const Layout& l) {
  const std::uint32_t infoSize = l.core ? 12 : 40;
  std::uint32_t entries = 0;
  // Without colorsUsed the table is full, so 8 bits give 256 entries: 1024 bytes, or 768 with the
  // core header's 3-byte entries.
  if (l.bits <= 8) entries = l.colorsUsed != 0 ? l.colorsUsed : (1u << l.bits);
  const std::uint32_t table = entries * (l.core ? 3 : 4) + l.masks;
  // Rows are rounded up to whole 32-bit units: 33 pixels at 1 bit make (33 + 31) / 32 = 2 units,
  // so 8 bytes.
  const std::uint32_t stride = ((static_cast<std::uint32_t>(l.width) * l.bits + 31) / 32) * 4;
  // A negative height marks a top-down image; -4 still means four rows of data.
  const std::uint32_t rows = static_cast<std::uint32_t>(l.height < 0 ? -l.height : l.height);
  const std::uint32_t pixels = l.rleBytes != 0 ? l.rleBytes : stride * rows;
  const std::uint32_t offset = 14 + infoSize + table;
  Bytes b(offset + pixels, 0x5A);
  b[0] = 'B';
  b[1] = 'M';
  Put32(b, 2, static_cast<std::uint32_t>(b.size()));
  Put32(b, 6, 0);
  // With zeroOffset just the field is 0; the pixels stay where they would be anyway, directly
  // after the table.
  Put32(b, 10, l.zeroOffset ? 0 : offset);
  Put32(b, 14, infoSize);
  if (l.core) {
    Put16(b, 18, static_cast<std::uint32_t>(l.width));
    Put16(b, 20, static_cast<std::uint32_t>(l.height));
    Put16(b, 22, 1);
    Put16(b, 24, l.bits);
  } else {
    Put32(b, 18, static_cast<std::uint32_t>(l.width));
    Put32(b, 22, static_cast<std::uint32_t>(l.height));
    Put16(b, 26, 1);
    Put16(b, 28, l.bits);
    Put32(b, 30, l.compression);
    Put32(b, 34, l.rleBytes);
    // Clears the filler from the rest of the header, where 0x5A bytes would read as huge values.
    // The colour count at 46 lies in this range, so it has to be written afterwards.
    for (std::size_t at = 38; at < 54; ++at) b[at] = 0;
    Put32(b, 46, l.colorsUsed);
  }
  return b;
}

// Passes at most the first kBmpHeadBytes bytes together with the full size, so the verdict on a
// longer file rests on its header and its length.
bool Check(const Bytes& file) {
  const std::size_t head = std::min(file.size(), skin::kBmpHeadBytes);
  return skin::IsCompleteBmp(std::span<const std::uint8_t>(file.data(), head), file.size());
}

TEST(BmpCheckTest, WholeBitmapsOfEveryKindPass) {
  struct Case {
    const char* name;
    Layout layout;
  } cases[] = {
      {"24 bits", {}},
      {"32 bits", {.bits = 32}},
      {"16 bits", {.width = 5, .bits = 16}},
      {"16 bits with masks", {.width = 5, .bits = 16, .compression = 3, .masks = 12}},
      {"8 bits, full table", {.width = 7, .bits = 8}},
      {"8 bits, two colours used", {.width = 7, .bits = 8, .colorsUsed = 2}},
      {"4 bits", {.width = 9, .bits = 4}},
      {"1 bit", {.width = 33, .height = 3, .bits = 1}},
      {"top-down", {.height = -4}},
      {"core header, 24 bits", {.core = true}},
      {"core header, 8 bits", {.bits = 8, .core = true}},
      {"run-length, 8 bits", {.bits = 8, .compression = 1, .rleBytes = 10}},
      {"no pixel offset", {.zeroOffset = true}},
  };
  for (const Case& c : cases) {
    const Bytes file = Write(c.layout);
    EXPECT_TRUE(Check(file)) << c.name;
    // The size field at offset 2 keeps the old length here, so this also shows that a file longer
    // than it announces is accepted.
    Bytes longer = file;
    longer.push_back(0);
    EXPECT_TRUE(Check(longer)) << c.name << ", trailing byte";
  }
}

// Cuts at every length from 0 to one byte short, through headers, colour table or masks, and
// pixels. ASSERT stops at the first wrong answer instead of reporting up to a thousand.
TEST(BmpCheckTest, EveryShorterPrefixFails) {
  for (const Layout& layout :
       {Layout{}, Layout{.width = 7, .bits = 8}, Layout{.width = 5, .bits = 16, .compression = 3, .masks = 12}}) {
    const Bytes file = Write(layout);
    for (std::size_t size = 0; size < file.size(); ++size) {
      const Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(size));
      ASSERT_FALSE(Check(cut)) << size << " of " << file.size() << " bytes";
    }
  }
}

TEST(BmpCheckTest, DamagedHeadersFail) {
  struct Case {
    const char* name;
    Layout layout;
    std::size_t at;
    std::uint32_t value;
    int width;  // bytes written at `at`
  } cases[] = {
      {"not BM", {}, 1, 'A', 1},
      {"unknown header size", {}, 14, 20, 4},
      {"zero width", {}, 18, 0, 4},
      {"negative width", {}, 18, 0xFFFFFFFF, 4},
      {"zero height", {}, 22, 0, 4},
      {"two planes", {}, 26, 2, 2},
      {"2 bits per pixel", {}, 28, 2, 2},
      {"JPEG inside", {}, 30, 4, 4},
      {"run-length at 24 bits", {}, 30, 1, 4},
      {"more colours than the depth has", {.width = 7, .bits = 8}, 46, 300, 4},
      {"pixels beyond the end", {}, 10, 60, 4},
      {"pixels inside the header", {}, 10, 20, 4},
      {"huge image in a small file", {}, 18, 0x7FFFFFFF, 4},
  };
  // Each case starts from a whole file and overwrites one field, so that field alone causes the
  // rejection. For example, pixel offset 60 lies inside the 78-byte file, but the 24 pixel bytes
  // would end at 84; offset 20 falls within the 54 header bytes.
  for (const Case& c : cases) {
    Bytes file = Write(c.layout);
    if (c.width == 1) file[c.at] = static_cast<std::uint8_t>(c.value);
    if (c.width == 2) Put16(file, c.at, c.value);
    if (c.width == 4) Put32(file, c.at, c.value);
    EXPECT_FALSE(Check(file)) << c.name;
  }
  // At 32 bits a row takes 2^33 - 4 bytes, and 2^31 - 1 rows bring the product close to 2^64. Cut
  // to 32 bits it would be 4, which this small file could hold.
  Bytes huge = Write({.bits = 32});
  Put32(huge, 18, 0x7FFFFFFF);
  Put32(huge, 22, 0x7FFFFFFF);
  EXPECT_FALSE(Check(huge)) << "size product that would overflow";
  // The file still carries a full set of uncompressed rows, so the zero size field is what must
  // make it fail, not a lack of bytes.
  EXPECT_FALSE(Check(Write({.bits = 8, .compression = 1}))) << "run-length without a size";
  EXPECT_FALSE(Check(Write({.width = 5, .bits = 24, .compression = 3, .masks = 12}))) << "masks at 24 bits";
}

TEST(BmpCheckTest, HeadLongerThanTheFileFails) {
  const Bytes file = Write({});
  // Calls the function directly because Check derives the head from the file and can't pass one
  // longer than the stated size, here 78 bytes against 77.
  EXPECT_FALSE(skin::IsCompleteBmp(file, file.size() - 1));
}

TEST(BmpCheckTest, TheScannersSkinIsWholeAndItsHalfIsNot) {
  std::ifstream in(CORVANA_MAIN_BMP, std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration.
  const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that can't be opened reads as empty and stops the test here, before the checks below
  // could mislead.
  ASSERT_EQ(file.size(), 676054u);
  EXPECT_TRUE(Check(file));
  EXPECT_FALSE(Check(Bytes(file.begin(), file.begin() + 300000)));
  // One missing byte must be enough, which holds only if the announced pixels run to the very end
  // of the file.
  EXPECT_FALSE(Check(Bytes(file.begin(), file.end() - 1)));
}

}  // namespace
