// The outline's run rectangles, from small pictures whose expected runs are written by hand.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "OutlineRuns.h"

namespace {

using skin::OutlineRect;

// Red sits in the low byte here but in bits 16 to 23 of a DIB pixel, which is why DibPixel writes
// the same colour as 0x00FF0000. A scan that compared the two without swapping red and blue would
// look for blue.
constexpr std::uint32_t kKey = 0x0000FF;  // COLORREF pure red

// '.' another colour, 'K' the key colour, 'r'/'g'/'b' the key one bit off in red, green, blue,
// 'A' the key colour with its unused high byte set (as 32-bit DIBs with alpha deliver it).
std::uint32_t DibPixel(char c) {
  // The near misses differ from the key in the lowest bit of a single component, so a comparison
  // with any tolerance, or one that skips a component, fails the tests.
  switch (c) {
    case 'K': return 0x00FF0000;
    case 'A': return 0xFFFF0000;
    case 'r': return 0x00FE0000;
    case 'g': return 0x00FF0100;
    case 'b': return 0x00FF0001;
    default: return 0x00336699;
  }
}

// The picture as a 32-bit top-down DIB and as a 24-bit bottom-up one with padded rows: both
// layouts must give the same runs.
struct Picture {
  std::vector<std::uint8_t> top32;
  std::vector<std::uint8_t> bottom24;
  int width = 0;
  int height = 0;
  int stride24 = 0;
  // The last three values are the bytes per row, the bytes per pixel and whether the bottom row is
  // stored first.
  skin::DibRows Top32() const { return {top32, width, height, width * 4, 4, false}; }
  skin::DibRows Bottom24() const { return {bottom24, width, height, stride24, 3, true}; }
};

Picture Draw(const std::vector<std::string>& rows) {
  Picture p;
  p.height = static_cast<int>(rows.size());
  p.width = rows.empty() ? 0 : static_cast<int>(rows[0].size());
  // DIB rows start on four-byte boundaries: 3 pixels take 9 bytes and are padded to 12, 5 pixels
  // take 15 and are padded to 16.
  p.stride24 = ((p.width * 3 + 3) / 4) * 4;
  // The filler stays behind in the padding. It is not the key colour, so padding read as pixels
  // would show up as extra runs.
  p.bottom24.assign(static_cast<size_t>(p.stride24 * p.height), 0xEE);
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      const std::uint32_t v = DibPixel(rows[static_cast<size_t>(y)][static_cast<size_t>(x)]);
      // Shifting out the low byte first stores blue, green, red and then the fourth byte, the
      // order of DIB pixels in memory.
      for (int b = 0; b < 4; ++b) p.top32.push_back(static_cast<std::uint8_t>(v >> (8 * b)));
      // Picture row y is stored as row height - 1 - y, so the last picture row comes first in the
      // buffer.
      auto* out = &p.bottom24[static_cast<size_t>((p.height - 1 - y) * p.stride24 + x * 3)];
      for (int b = 0; b < 3; ++b) out[b] = static_cast<std::uint8_t>(v >> (8 * b));
    }
  }
  return p;
}

// Runs are left, top, right, bottom with right and bottom exclusive. They are compared as a
// vector, so their order counts too: rows from the top, and left to right within a row.
struct RunCase {
  const char* name;
  std::vector<std::string> picture;
  int scanWidth;
  int scanHeight;
  std::vector<OutlineRect> runs;
};

TEST(OutlineRunsTest, OneRectanglePerMaximalRunOfNonKeyPixels) {
  // A run ends at a key pixel, at the end of the row or at the edge of the scan area. "KK..K"
  // gives {2, 0, 4, 1}, closed by the last K; "K...." gives {1, 2, 5, 3}, closed by the row's end;
  // "..K.KK" scanned 4 wide gives {3, 0, 4, 1}, closed by the scan edge.
  const RunCase cases[] = {
      {"no key pixels", {"....", "...."}, 4, 2, {{0, 0, 4, 1}, {0, 1, 4, 2}}},
      {"only key pixels", {"KKK", "KKK"}, 3, 2, {}},
      {"leading and trailing key pixels",
       {"KK..K", ".KKK.", "K...."},
       5,
       3,
       {{2, 0, 4, 1}, {0, 1, 1, 2}, {4, 1, 5, 2}, {1, 2, 5, 3}}},
      {"adjacent key pixels leave no empty run",
       {"..KK..", "KK..KK"},
       6,
       2,
       {{0, 0, 2, 1}, {4, 0, 6, 1}, {2, 1, 4, 2}}},
      {"one bit off the key stays", {"KrK", "KgK", "KbK"}, 3, 3, {{1, 0, 2, 1}, {1, 1, 2, 2}, {1, 2, 2, 3}}},
      {"the fourth byte is ignored", {".A."}, 3, 1, {{0, 0, 1, 1}, {2, 0, 3, 1}}},
      {"scan area smaller than the picture",
       {"..K.KK", "......", "KKKKKK"},
       4,
       2,
       {{0, 0, 2, 1}, {3, 0, 4, 1}, {0, 1, 4, 2}}},
      {"scan area larger than the picture", {"...", ".K."}, 5, 4, {{0, 0, 3, 1}, {0, 1, 1, 2}, {2, 1, 3, 2}}},
      {"no scan area", {"..."}, 0, 1, {}},
      {"negative scan area", {"..."}, 3, -1, {}},
  };
  for (const RunCase& c : cases) {
    const Picture p = Draw(c.picture);
    EXPECT_EQ(skin::OutlineRuns(p.Top32(), c.scanWidth, c.scanHeight, kKey), c.runs) << c.name << ", 32 bits";
    EXPECT_EQ(skin::OutlineRuns(p.Bottom24(), c.scanWidth, c.scanHeight, kKey), c.runs) << c.name << ", 24 bits";
  }
}

TEST(OutlineRunsTest, KeyWithFlagBitsMatchesNothing) {
  const Picture p = Draw({"KK.", "KKK"});
  const std::vector<OutlineRect> whole{{0, 0, 3, 1}, {0, 1, 3, 2}};
  EXPECT_EQ(skin::OutlineRuns(p.Top32(), 3, 2, 0xFFFFFFFF), whole) << "CLR_INVALID";
  // Cutting this key to its low 24 bits would turn it into plain red and drop the K pixels.
  EXPECT_EQ(skin::OutlineRuns(p.Bottom24(), 3, 2, 0x020000FF), whole) << "a palette-relative red";
}

TEST(OutlineRunsTest, RowsThatDoNotFitTheirBytesGiveNothing) {
  Picture p = Draw({"....", "...."});
  skin::DibRows short32 = p.Top32();
  // Two rows of 4 pixels at 4 bytes need 32 bytes; with 31 the whole picture is refused, including
  // the first row, which would still fit.
  short32.bytes = short32.bytes.first(short32.bytes.size() - 1);
  EXPECT_TRUE(skin::OutlineRuns(short32, 4, 2, kKey).empty()) << "one byte short";
  skin::DibRows narrow = p.Bottom24();
  // A row of 4 pixels at 3 bytes needs 12.
  narrow.stride = 11;
  EXPECT_TRUE(skin::OutlineRuns(narrow, 4, 2, kKey).empty()) << "stride below a row of pixels";
  skin::DibRows twoBytes = p.Top32();
  twoBytes.bytesPerPixel = 2;
  EXPECT_TRUE(skin::OutlineRuns(twoBytes, 4, 2, kKey).empty()) << "16-bit pixels are not read here";
  // The unchanged picture does give runs, so the empty results above come from the altered fields.
  EXPECT_FALSE(skin::OutlineRuns(p.Top32(), 4, 2, kKey).empty());
}

TEST(CoalesceRowsTest, MergesIdenticalConsecutiveRowsOnly) {
  const Picture p = Draw({
      "..K..",
      "..K..",
      "KK...",
      "KK...",
      "KKKKK",
      "..K..",
  });
  // The row of key pixels has no rectangles and separates the equal bands. Merging also has to
  // match every rectangle of a row, not single ones.
  const std::vector<OutlineRect> expected{
      {0, 0, 2, 2}, {3, 0, 5, 2},  // two equal rows
      {2, 2, 5, 4},                // another two
      {0, 5, 2, 6}, {3, 5, 5, 6},  // equal to the first band, but not adjacent to it
  };
  EXPECT_EQ(skin::CoalesceRows(skin::OutlineRuns(p.Top32(), 5, 6, kKey)), expected);
}

// Marks each pixel a rectangle list covers; counts above 1 reveal overlaps.
std::vector<int> Coverage(const std::vector<OutlineRect>& rects, int width, int height) {
  // Rectangles must lie inside the picture, because the index y * width + x is not checked against
  // the vector's size.
  std::vector<int> cover(static_cast<size_t>(width * height), 0);
  for (const OutlineRect& r : rects) {
    for (int y = r.top; y < r.bottom; ++y) {
      for (int x = r.left; x < r.right; ++x) ++cover[static_cast<size_t>(y * width + x)];
    }
  }
  return cover;
}

TEST(CoalesceRowsTest, CoversExactlyTheNonKeyPixelsOfRandomPictures) {
  // The fixed seed draws the same pictures on every run, so a failing round can be repeated.
  std::mt19937 random(1234);
  for (int round = 0; round < 50; ++round) {
    const int width = 1 + static_cast<int>(random() % 40);
    const int height = 1 + static_cast<int>(random() % 40);
    // Mostly repeated rows, so that merging has something to do.
    std::vector<std::string> rows;
    for (int y = 0; y < height; ++y) {
      // The first row has no predecessor to copy; later ones repeat it in about two cases out of
      // three.
      if (y > 0 && random() % 3 != 0) {
        rows.push_back(rows.back());
        continue;
      }
      std::string row;
      for (int x = 0; x < width; ++x) row += (random() % 3 == 0) ? 'K' : '.';
      rows.push_back(row);
    }
    const Picture p = Draw(rows);
    // The bottom-up layout is used here, so random widths also exercise row padding and the
    // reversed row order.
    const std::vector<int> cover =
        Coverage(skin::CoalesceRows(skin::OutlineRuns(p.Bottom24(), width, height, kKey)), width, height);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const int expected = rows[static_cast<size_t>(y)][static_cast<size_t>(x)] == 'K' ? 0 : 1;
        ASSERT_EQ(cover[static_cast<size_t>(y * width + x)], expected) << "round " << round << " at " << x << "," << y;
      }
    }
  }
}

}  // namespace
