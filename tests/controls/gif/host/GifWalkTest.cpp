// The block walk and frame extraction measured against lengths and layouts worked out by hand
// from the GIF89a block formats, and against the offsets at which GifBuilder wrote each block.
#include "GifWalk.h"
#include "GifBuilder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using gif::BlockKind;
using gif::GifWalk;
using Bytes = std::vector<std::uint8_t>;

// A cursor standing at the first byte of data, without any header.
GifWalk At(const Bytes& data) {
  GifWalk walk;
  // The fields are set directly because the constructor that takes data reads a header and a
  // screen from it and moves past them, whereas these bytes start with a block. The walk keeps
  // only a pointer, so data must outlive it.
  walk.m_data = data.data();
  walk.m_dataLength = static_cast<std::uint32_t>(data.size());
  return walk;
}

// The length is the whole block's when its end can be worked out, 0 when a known kind of block
// breaks off before that, and -1 when the kind itself is not recognised.
struct BlockCase {
  const char* name;
  Bytes bytes;
  BlockKind kind;
  std::int64_t length;
};

// Lengths counted by hand: fixed part + sub-blocks (size byte + data) + terminator.
const BlockCase kBlocks[] = {
    {"application",
     {0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0},
     BlockKind::Application,
     14 + 4 + 1},
    {"comment in two sub-blocks", {0x21, 0xFE, 2, 'h', 'i', 1, '!', 0}, BlockKind::Comment, 2 + 3 + 2 + 1},
    {"empty comment", {0x21, 0xFE, 0}, BlockKind::Comment, 3},
    {"graphic control", {0x21, 0xF9, 4, 0x09, 70, 0, 199, 0}, BlockKind::GraphicControl, 8},
    {"plain text", {0x21, 0x01, 12, 0, 0, 0, 0, 8, 0, 8, 0, 8, 8, 1, 0, 1, 'x', 0}, BlockKind::PlainText, 15 + 2 + 1},
    {"image", {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0x00, 2, 2, 0x44, 0x01, 0}, BlockKind::Image, 11 + 3 + 1},
    {"image with a 4-entry local table",
     {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0x81, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 2, 1, 0x44, 0},
     BlockKind::Image,
     11 + 12 + 2 + 1},
    {"interlaced image", {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0x40, 2, 2, 0x44, 0x01, 0}, BlockKind::Image, 15},
    {"trailer", {0x3B}, BlockKind::Trailer, 1},
    {"unknown extension label", {0x21, 0x2A, 0}, BlockKind::Unrecognised, -1},
    {"stray byte", {0x00}, BlockKind::Unrecognised, -1},
    {"introducer at the end of the data", {0x21}, BlockKind::Unrecognised, -1},
    {"comment without terminator", {0x21, 0xFE, 2, 'h', 'i'}, BlockKind::Comment, 0},
    {"sub-block running past the end", {0x21, 0xFE, 9, 'a'}, BlockKind::Comment, 0},
    {"application cut in its fixed part", {0x21, 0xFF, 11, 'N', 'E'}, BlockKind::Application, 0},
    {"plain text cut in its fixed part", {0x21, 0x01, 12, 0, 0}, BlockKind::PlainText, 0},
    {"image descriptor cut", {0x2C, 0, 0, 0, 0, 1}, BlockKind::Image, 0},
    {"image cut inside its local table", {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0x81, 1, 2, 3}, BlockKind::Image, 0},
    {"image without its code size", {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0x00}, BlockKind::Image, 0},
};

// Kind and length are checked separately because they fail separately: a comment without its
// terminator still reports Comment but has length 0. Both calls work on a const walk, so neither
// moves it.
TEST(GifWalkBlocks, KindAndLengthFollowTheBlockFormats) {
  for (const BlockCase& c : kBlocks) {
    SCOPED_TRACE(c.name);
    const GifWalk walk = At(c.bytes);
    EXPECT_EQ(walk.PeekBlock(), c.kind);
    EXPECT_EQ(walk.BlockLength(), c.length);
  }
}

TEST(GifWalkBlocks, SkipBlockMovesByTheLengthOnlyWhenTheBlockEndsInsideTheData) {
  for (const BlockCase& c : kBlocks) {
    SCOPED_TRACE(c.name);
    GifWalk walk = At(c.bytes);
    // The test for a positive length is needed for the 0 cases, since 0 would pass the size
    // comparison. It also keeps -1 from being cast to an unsigned value.
    const bool fits = c.length > 0 && static_cast<std::size_t>(c.length) <= c.bytes.size();
    EXPECT_EQ(walk.SkipBlock(), fits);
    // A failed skip must leave the position where it was, here 0, so that a caller can still tell
    // where the walk stopped.
    EXPECT_EQ(walk.m_parsePos, fits ? static_cast<std::uint32_t>(c.length) : 0u);
  }
  // A graphic control extension has a fixed length, so only the end test stops it.
  const Bytes cut = {0x21, 0xF9, 4, 0, 0};
  GifWalk walk = At(cut);
  // The length is reported as 8 although only 5 bytes are present, so for this kind of block a
  // positive length does not prove that the block fits.
  EXPECT_EQ(walk.BlockLength(), 8);
  EXPECT_FALSE(walk.SkipBlock());
  EXPECT_EQ(walk.m_parsePos, 0u);

  // A walk built without any data must refuse each kind of step instead of reading from it.
  GifWalk empty;
  EXPECT_FALSE(empty.SkipBlock());
  EXPECT_FALSE(empty.SkipFrame());
  EXPECT_FALSE(empty.ExtractFrame().has_value());
}

TEST(GifWalkBlocks, ChainLengthCountsSizeBytesDataAndTerminator) {
  // The chain under test starts at offset 1: size 3 with its three bytes, then a size byte of 255
  // as the last byte of the data. The 9 before it is passed over by the offset.
  const Bytes data = {9, 3, 1, 2, 3, 255};
  Bytes longChain = {255};
  // The size byte is already in place, so growing to 256 adds the 255 data bytes it announces.
  longChain.resize(256, 0xAA);
  longChain.push_back(1);
  longChain.push_back(0xBB);
  longChain.push_back(0);
  const GifWalk walk = At(longChain);
  // The first sub-block takes offsets 0 to 255, the second 256 and 257, and the terminator is at
  // 258. The offsets used below therefore start at the second sub-block, at the terminator, and
  // just past the last byte.
  EXPECT_EQ(walk.ChainLength(0), 256u + 2u + 1u);
  EXPECT_EQ(walk.ChainLength(256), 2u + 1u);
  EXPECT_EQ(walk.ChainLength(258), 1u);
  EXPECT_EQ(walk.ChainLength(259), 0u) << "starts at the end of the data";
  EXPECT_EQ(At(data).ChainLength(1), 0u) << "size byte 255 lies at the end";
}

TEST(GifWalkHeader, OnlyGif87aAndGif89aPass) {
  const struct {
    std::string text;
    bool gif;
  } cases[] = {{"GIF87a", true}, {"GIF89a", true}, {"GIF88a", false}, {"gif89a", false},
               {"GIF89", false}, {"GIF", false},   {"", false},       {"BM6\0\0\0", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Bytes bytes(c.text.begin(), c.text.end());
    const GifWalk walk(bytes);
    EXPECT_EQ(walk.IsGif(), c.gif);
    // Even the inputs with a valid signature have just its 6 bytes, while the signature and screen
    // descriptor together take 13, so IsGif can be true while HasScreen is false.
    EXPECT_FALSE(walk.HasScreen());
  }
}

// Takes the table size field through all its values. The top bit of the packed byte says that a
// table is present and the low three bits n give 2 << n entries of 3 bytes: n = 7 means 256
// entries and 768 bytes.
TEST(GifWalkHeader, ScreenDescriptorGivesSizeLittleEndianAndTheGlobalTableLength) {
  for (int n = 0; n < 8; ++n) {
    const Bytes bytes = {'G', 'I', 'F', '8', '9', 'a', 0x34, 0x12, 0xB4, 0x00, static_cast<std::uint8_t>(0x80 | n),
                         0,   0};
    const GifWalk walk(bytes);
    ASSERT_TRUE(walk.HasScreen());
    EXPECT_EQ(walk.ScreenWidth(), 0x1234u);
    EXPECT_EQ(walk.ScreenHeight(), 180u);
    const int entries = 2 << n;  // 2, 4, ..., 256
    EXPECT_EQ(walk.m_globalTableBytes, 3 * entries);
    // The position follows from the declared table length, not from bytes that are present: this
    // data ends after 13 bytes, yet for n = 7 the walk stands at 781. Anything that reads from
    // there has to compare with the data length first.
    EXPECT_EQ(walk.m_parsePos, 13u + 3u * entries);
  }
  // In 0x77 the top bit is clear while the low three bits are 7, so the size field must be ignored
  // and no table assumed.
  const Bytes noTable = {'G', 'I', 'F', '8', '7', 'a', 1, 0, 1, 0, 0x77, 0, 0};
  EXPECT_EQ(GifWalk(noTable).m_globalTableBytes, 0);
}

// Builds a GIF and remembers where each frame's blocks start and end.
struct Layout {
  giftest::GifBuilder gif;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> frames;  // [start, end)
  // The number of bytes written so far is also the offset at which the next block will start.
  std::uint32_t Here() const { return static_cast<std::uint32_t>(gif.Bytes().size()); }
  // Calls come in pairs, Begin before a frame's first block and End right after its last. Blocks
  // written outside a pair count as belonging to no frame.
  void Begin() { frames.push_back({Here(), 0}); }
  // Completes the latest entry, so it needs an earlier Begin: back() on an empty vector is
  // undefined.
  void End() { frames.back().second = Here(); }
};

// Shaped like the animation the scanner ships: 180 x 156, 256 colours, loop extension, two
// full-screen frames with disposal 1, transparency and delay 70.
Layout ShippedShape() {
  Layout l{giftest::GifBuilder("89a"), {}};
  l.gif.Screen(180, 156, giftest::Distinct(256), 199).LoopExtension(0);
  for (int frame = 0; frame < 2; ++frame) {
    l.Begin();
    // Begin comes before the control extension, not before the image, because the frame extent
    // includes the control.
    l.gif.GraphicControl(1, 70, 199).AddImage(giftest::Pattern(0, 0, 180, 156, 256, 3 + frame, 7, frame));
    l.End();
  }
  l.gif.Trailer();
  return l;
}

TEST(GifWalkFrames, ShippedShapeGivesTwoStreamsWithHeaderTableFrameAndTrailer) {
  const Layout l = ShippedShape();
  const Bytes& src = l.gif.Bytes();
  GifWalk walk(src);
  ASSERT_EQ(walk.m_globalTableBytes, 768);
  EXPECT_EQ(walk.CountFrames(), 2u);
  // Counting moves the walk through the file, so it has to go back to the first block before
  // frames can be extracted.
  walk.Rewind();
  for (const auto& [start, end] : l.frames) {
    const auto cut = walk.ExtractFrame();
    ASSERT_TRUE(cut.has_value());
    const std::uint32_t f = end - start;
    EXPECT_EQ(cut->start, start);
    EXPECT_EQ(cut->length, f);
    EXPECT_EQ(cut->delay, 70u);
    EXPECT_EQ(cut->disposal, 1u);
    EXPECT_EQ(cut->graphic, BlockKind::Image);
    EXPECT_EQ((std::vector{cut->left, cut->top, cut->width, cut->height}), (std::vector{0, 0, 180, 156}));
    Bytes stream(walk.StreamLength(*cut));
    // 14 is the 6-byte signature, the 7-byte screen descriptor and the 1-byte trailer; 768 is the
    // colour table. This is an ASSERT because the comparisons below read the stream at offsets
    // that rely on its size.
    ASSERT_EQ(stream.size(), 14u + 768u + f);
    walk.WriteFrameStream(*cut, stream);
    EXPECT_TRUE(std::equal(src.begin(), src.begin() + 13 + 768, stream.begin())) << "header, screen, table";
    // The frame follows the table directly, at 781, whatever its offset in the source was. For the
    // second frame this shows that nothing of the first is carried along.
    EXPECT_TRUE(std::equal(src.begin() + start, src.begin() + end, stream.begin() + 13 + 768)) << "frame blocks";
    EXPECT_EQ(stream.back(), 0x3B);
  }
  EXPECT_FALSE(walk.ExtractFrame().has_value());
}

TEST(GifWalkFrames, LooseExtensionsStayOutsideAndInnerOnesTravelInsideTheFrame) {
  Layout l{giftest::GifBuilder("89a"), {}};
  l.gif.Screen(8, 8, giftest::Distinct(4)).LoopExtension(3).Comment("before the first frame");
  l.Begin();
  // These extensions are written after Begin, so the recorded extent contains them and the cut has
  // to contain them too.
  l.gif.GraphicControl(2, 5).Comment("between control and image").Application("XMP DataXMP", Bytes{1, 2, 3});
  l.gif.AddImage(giftest::Solid(0, 0, 8, 8, 1));
  l.End();
  l.gif.Comment("between frames").Application("ANYTHING1.0", Bytes{0});
  l.Begin();
  // Two control extensions in a row belong to one frame. It starts at the first of them, and that
  // one supplies disposal 3 and delay 6; the 1 and 99 of the second are not reported.
  l.gif.GraphicControl(3, 6).GraphicControl(1, 99).AddImage(giftest::Solid(2, 3, 4, 5, 2));
  l.End();
  l.gif.Comment("after the last frame").Trailer();

  GifWalk walk(l.gif.Bytes());
  EXPECT_EQ(walk.CountFrames(), 2u);
  walk.Rewind();
  // The builder takes disposal before delay, the table lists delay first: GraphicControl(2, 5)
  // reads back as {5, 2}.
  const struct {
    std::uint32_t delay, disposal;
    std::vector<int> rect;
  } expected[] = {{5, 2, {0, 0, 8, 8}}, {6, 3, {2, 3, 4, 5}}};
  for (std::size_t i = 0; i < 2; ++i) {
    const auto cut = walk.ExtractFrame();
    ASSERT_TRUE(cut.has_value());
    EXPECT_EQ(cut->start, l.frames[i].first);
    EXPECT_EQ(cut->start + cut->length, l.frames[i].second) << "ends right after the image";
    EXPECT_EQ(cut->delay, expected[i].delay) << "the first control extension decides";
    EXPECT_EQ(cut->disposal, expected[i].disposal);
    EXPECT_EQ((std::vector{cut->left, cut->top, cut->width, cut->height}), expected[i].rect);
  }
  EXPECT_FALSE(walk.ExtractFrame().has_value());
}

// Covers the frames that lack a part: an image without control, a plain text block with control,
// and a plain text block alone.
TEST(GifWalkFrames, FramesWithoutControlAndPlainTextFrames) {
  Layout l{giftest::GifBuilder("89a"), {}};
  l.gif.Screen(16, 16, giftest::Distinct(2));
  l.Begin();
  l.gif.AddImage(giftest::Solid(1, 2, 3, 4, 1));
  l.End();
  l.Begin();
  l.gif.GraphicControl(2, 30).PlainText(0, 0, 16, 8, "hello");
  l.End();
  l.Begin();
  l.gif.PlainText(0, 8, 16, 8, "bare");
  l.End();
  l.gif.Trailer();

  GifWalk walk(l.gif.Bytes());
  EXPECT_EQ(walk.CountFrames(), 3u);
  walk.Rewind();
  // Without a control extension the delay is kNoDelay, which is distinct from a stored delay of 0,
  // and the disposal is 0. Plain text frames report an all-zero rectangle, although their text
  // areas here are 16 x 8.
  const struct {
    BlockKind graphic;
    std::uint32_t delay, disposal;
    std::vector<int> rect;
  } expected[] = {{BlockKind::Image, gif::kNoDelay, 0, {1, 2, 3, 4}},
                  {BlockKind::PlainText, 30, 2, {0, 0, 0, 0}},
                  {BlockKind::PlainText, gif::kNoDelay, 0, {0, 0, 0, 0}}};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto cut = walk.ExtractFrame();
    ASSERT_TRUE(cut.has_value());
    EXPECT_EQ(cut->graphic, expected[i].graphic);
    EXPECT_EQ(cut->delay, expected[i].delay);
    EXPECT_EQ(cut->disposal, expected[i].disposal);
    EXPECT_EQ((std::vector{cut->left, cut->top, cut->width, cut->height}), expected[i].rect);
    EXPECT_EQ(cut->start, l.frames[i].first);
    EXPECT_EQ(cut->start + cut->length, l.frames[i].second);
  }
}

TEST(GifWalkFrames, FramesHaveColoursFromTheGlobalOrTheirOwnTable) {
  giftest::Image local = giftest::Solid(0, 0, 2, 2, 1);
  local.localTable = giftest::Distinct(2);
  const giftest::Image bare = giftest::Solid(0, 0, 2, 2, 1);
  // The flags in localTables follow the order in which the images are added below, bare first and
  // then local.
  const struct {
    const char* name;
    giftest::Palette global;
    std::vector<bool> localTables;
  } cases[] = {{"global table", giftest::Distinct(2), {false, true}}, {"no global table", {}, {false, true}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The bytes are kept in a named vector because the walk reads them again at each extraction,
    // long after the temporary builder is gone.
    const Bytes bytes =
        giftest::GifBuilder("89a").Screen(2, 2, c.global).AddImage(bare).AddImage(local).Trailer().Bytes();
    GifWalk walk(bytes);
    for (bool hasLocal : c.localTables) {
      const auto cut = walk.ExtractFrame();
      ASSERT_TRUE(cut.has_value());
      EXPECT_EQ(cut->localTable, hasLocal);
      // Of the four combinations only one has no colours: the bare image in the file without a
      // global table.
      EXPECT_EQ(walk.HasColours(*cut), hasLocal || !c.global.empty());
    }
  }
}

TEST(GifWalkFrames, DisposalIsBitsTwoToFourOfThePackedByte) {
  // Packed byte: reserved 7-5, disposal 4-2, user input 1, transparency 0.
  for (unsigned disposal = 0; disposal < 8; ++disposal) {
    // Sets the neighbouring bits below (0x03) and above (0xE0) the field in turn and together, so
    // a mask or shift that is off by a bit gives a wrong disposal.
    for (std::uint8_t others : {0x00, 0x03, 0xE0, 0xE3}) {
      // For disposal 5 and others 0xE3 the byte is 0xE3 | 0x14 = 0xF7, from which the walk must
      // get 5 back.
      const std::uint8_t packed = static_cast<std::uint8_t>(others | disposal << 2);
      Bytes bytes = giftest::GifBuilder("89a").Screen(2, 2, giftest::Distinct(2)).Bytes();
      // The frame is written out by hand so that the packed byte does not depend on how the
      // builder composes it. It holds a control extension with delay bytes 0x34, 0x12, a 1 x 1
      // image without local table, and the trailer.
      const Bytes frame = {0x21, 0xF9, 4, packed, 0x34, 0x12, 0, 0, 0x2C, 0,    0, 0,
                           0,    1,    0, 1,      0,    0,    2, 2, 0x44, 0x01, 0, 0x3B};
      bytes.insert(bytes.end(), frame.begin(), frame.end());
      GifWalk walk(bytes);
      const auto cut = walk.ExtractFrame();
      ASSERT_TRUE(cut.has_value());
      EXPECT_EQ(cut->disposal, disposal) << "packed " << int{packed};
      EXPECT_EQ(cut->delay, 0x1234u);
    }
  }
}

TEST(GifWalkFrames, WalkStopsAtTheFirstUnreadableOrUnrecognisedBlock) {
  // The signature, descriptor and 2-entry table take 13 + 6 = 19 bytes; the case with the cut
  // table drops the last one.
  const Bytes screen = giftest::GifBuilder("89a").Screen(4, 4, giftest::Distinct(2)).Bytes();
  // Takes the builder by value, and the deduced return type is a value too, so the result does not
  // refer to the parameter b after the call. Calls can therefore be nested to add two frames.
  const auto frame = [](giftest::GifBuilder b) { return b.AddImage(giftest::Solid(0, 0, 4, 4, 1)); };
  // A frame counts only once its image is complete, so a control extension followed by the trailer
  // or by garbage adds nothing. Frames before the stop still count.
  const struct {
    const char* name;
    Bytes bytes;
    unsigned frames;
  } cases[] = {
      {"unrecognised first block",
       frame(giftest::GifBuilder("89a").Screen(4, 4, giftest::Distinct(2)).Raw(Bytes{0x21, 0x2A, 0})).Trailer().Bytes(),
       0},
      {"trailer first",
       giftest::GifBuilder("89a")
           .Screen(4, 4, giftest::Distinct(2))
           .Trailer()
           .AddImage(giftest::Solid(0, 0, 4, 4, 1))
           .Bytes(),
       0},
      {"shorter than a screen descriptor", Bytes{'G', 'I', 'F', '8', '9', 'a', 4, 0, 4, 0}, 0},
      {"global table cut", Bytes(screen.begin(), screen.end() - 1), 0},
      {"garbage after the second frame",
       frame(frame(giftest::GifBuilder("89a").Screen(4, 4, giftest::Distinct(2)))).Raw(Bytes{0x00, 0x2C}).Bytes(), 2},
      {"garbage after the trailer",
       frame(frame(giftest::GifBuilder("89a").Screen(4, 4, giftest::Distinct(2))))
           .Trailer()
           .Raw(Bytes{0x2C, 0x2C, 0x21})
           .Bytes(),
       2},
      {"a control extension followed by the trailer",
       frame(giftest::GifBuilder("89a").Screen(4, 4, giftest::Distinct(2))).GraphicControl(0, 1).Trailer().Bytes(), 1},
      {"a control extension followed by garbage",
       frame(giftest::GifBuilder("89a").Screen(4, 4, giftest::Distinct(2))).GraphicControl(0, 1).Raw(Bytes{7}).Bytes(),
       1},
      {"comment cut after the last frame",
       frame(giftest::GifBuilder("89a").Screen(4, 4, giftest::Distinct(2))).Raw(Bytes{0x21, 0xFE, 5, 'a'}).Bytes(), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GifWalk walk(c.bytes);
    EXPECT_EQ(walk.CountFrames(), c.frames);
    walk.Rewind();
    unsigned cuts = 0;
    // Extraction is counted on its own and must stop at the same block as CountFrames, since
    // callers may use one to predict the other.
    while (walk.ExtractFrame()) {
      ++cuts;
    }
    EXPECT_EQ(cuts, c.frames);
  }
}

// Gives each of the four frames a different make-up, then cuts the file at each possible length
// and derives the expected frames from the recorded extents.
TEST(GifWalkFrames, EveryTruncationKeepsExactlyTheFramesThatEndBeforeTheCut) {
  Layout l{giftest::GifBuilder("89a"), {}};
  l.gif.Screen(12, 10, giftest::Distinct(16)).LoopExtension(0);
  for (int i = 0; i < 4; ++i) {
    // This comment is written before Begin, so it lies between the extents of frames 1 and 2. A
    // cut inside it must leave two frames.
    if (i == 2) {
      l.gif.Comment("loose");
    }
    l.Begin();
    // Frame 1 has no control extension, so its extent starts at the image descriptor.
    if (i != 1) {
      l.gif.GraphicControl(static_cast<unsigned>(i), static_cast<unsigned>(10 * i));
    }
    if (i == 3) {
      l.gif.Comment("inner");
    }
    // Position and size change together, so left + width stays 12 and top + height stays 10, the
    // size of the screen.
    giftest::Image image = giftest::Pattern(i, i, 12 - i, 10 - i, 16, 1, i + 2, i);
    image.interlaced = i == 2;
    if (i == 1) {
      image.localTable = giftest::Distinct(16, 9);
    }
    // Frame 3 is split into sub-blocks of 3 bytes, which gives the cuts many more size bytes to
    // fall on or next to.
    l.gif.SubBlockSize(i == 3 ? 3 : 255).AddImage(image);
    l.End();
  }
  l.gif.Trailer();
  // Taken after the last write, as the loop below needs the complete file.
  const Bytes& full = l.gif.Bytes();

  // Runs from the empty input up to and including the full file, so cuts within the signature, the
  // screen descriptor and the colour table are covered too.
  for (std::size_t length = 0; length <= full.size(); ++length) {
    // An exact-size copy, so that the sanitizer sees any read past the end.
    const Bytes data(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(length));
    unsigned expected = 0;
    for (const auto& [start, end] : l.frames) {
      // The end offset is exclusive, so a frame whose end equals the length is complete and
      // counts. It needs no trailer or further block behind it.
      expected += end <= length ? 1 : 0;
    }
    GifWalk walk(data);
    ASSERT_EQ(walk.CountFrames(), expected) << "length " << length;
    walk.Rewind();
    for (unsigned i = 0; i < expected; ++i) {
      const auto cut = walk.ExtractFrame();
      ASSERT_TRUE(cut.has_value()) << "length " << length;
      ASSERT_EQ(cut->start, l.frames[i].first);
      ASSERT_EQ(cut->start + cut->length, l.frames[i].second);
    }
    // After the last complete frame the partial one must give nothing at all, not a shortened cut.
    ASSERT_FALSE(walk.ExtractFrame().has_value()) << "length " << length;
  }
}

}  // namespace
