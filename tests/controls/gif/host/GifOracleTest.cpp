// Every frame stream the walk cuts must decode, with giflib, to the same pixels as giflib's own
// rendering of that frame of the original: for crafted GIFs of every awkward shape, and for the
// real-world files of the shared corpus.
#include "GiflibDecode.h"
#include "GifWalk.h"
#include "Corpus.h"
#include "GifBuilder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using giftest::DecodedImage;
using giftest::GifBuilder;
using giftest::Image;

// The stream owns its bytes, so a cut stays usable after the walk in CutFrames that produced it is
// gone.
struct Cut {
  gif::FrameCut frame;
  Bytes stream;
};

// Extracts until the walk yields no further frame. No Rewind is needed, because nothing has moved
// the walk between its construction and the first ExtractFrame.
std::vector<Cut> CutFrames(const Bytes& data) {
  gif::GifWalk walk(data);
  std::vector<Cut> cuts;
  while (auto frame = walk.ExtractFrame()) {
    // WriteFrameStream fills a buffer that already has its final size, so the length must be asked
    // for first, and for the same cut.
    Bytes stream(walk.StreamLength(*frame));
    walk.WriteFrameStream(*frame, stream);
    cuts.push_back({*frame, std::move(stream)});
  }
  return cuts;
}

// Checks every cut against giflib's decode of the original: a frame with an image decodes to
// exactly that image; a plain text frame holds no image. Returns the number of cuts.
std::size_t ExpectCutsMatchOriginal(const Bytes& original) {
  // A reference error is not checked here: for a damaged original, giflib still hands back the
  // images it completed before the error, and those are what the cuts are held against.
  const giftest::Decoded reference = giftest::DecodeWithGiflib(original);
  const std::vector<Cut> cuts = CutFrames(original);
  // Counts images apart from cuts, since a plain text cut uses up no reference image. With image,
  // text, image the cuts 0, 1, 2 meet reference image 0, none, and image 1.
  std::size_t image = 0;
  for (std::size_t i = 0; i < cuts.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    const giftest::Decoded decoded = giftest::DecodeWithGiflib(cuts[i].stream);
    // The checks in this function are EXPECT and ADD_FAILURE because gtest's ASSERT macros return
    // without a value and cannot be used in a function that returns a count.
    EXPECT_EQ(decoded.error, "") << "the frame stream is a complete GIF";
    if (cuts[i].frame.graphic == gif::BlockKind::PlainText) {
      EXPECT_TRUE(decoded.images.empty());
      continue;
    }
    // Guards both index operations below: images[0] needs one decoded image, and
    // reference.images[image] needs an original image still unmatched.
    if (decoded.images.size() != 1 || image >= reference.images.size()) {
      ADD_FAILURE() << "frame stream holds " << decoded.images.size() << " images; giflib found "
                    << reference.images.size() << " in the original (" << reference.error << ")";
      continue;
    }
    EXPECT_TRUE(decoded.images[0] == reference.images[image]) << "pixels differ from the original's frame";
    const DecodedImage& d = decoded.images[0];
    // Compares the walk's own reading of the position and size with giflib's, which the pixel
    // comparison above does not touch, as it never looks at the FrameCut.
    EXPECT_EQ((std::vector{cuts[i].frame.left, cuts[i].frame.top, cuts[i].frame.width, cuts[i].frame.height}),
              (std::vector{d.left, d.top, d.width, d.height}));
    ++image;
  }
  return cuts.size();
}

// What a decoder must show for an image of the builder, transparency applied.
DecodedImage Expected(const Image& image, const giftest::Palette& global, int transparent = -1) {
  // An empty local table stands for "none", so the image falls back to the global colours. Exactly
  // one table applies to an image; they are not merged.
  const giftest::Palette& table = image.localTable.empty() ? global : image.localTable;
  DecodedImage d{image.left, image.top, image.width, image.height, image.interlaced, {}};
  for (std::uint8_t index : image.pixels) {
    // at() throws when a fixture uses an index past its table, so a badly built fixture fails the
    // test instead of reading outside the palette.
    const giftest::Rgb c = table.at(index);
    // Colours are packed as 0xRRGGBB, the same way DecodeWithGiflib packs them: r 1, g 2, b 3
    // gives 0x010203. The default transparent value of -1 matches no index, as indexes run from 0
    // to 255.
    d.pixels.push_back(index == transparent ? giftest::kTransparent
                                            : (std::uint32_t{c.r} << 16 | std::uint32_t{c.g} << 8 | c.b));
  }
  return d;
}

// Images are listed in file order. The two counts are separate because a frame need not hold an
// image: the plain text fixture has 2 images but 3 frames.
struct Crafted {
  std::string name;
  Bytes bytes;
  std::vector<DecodedImage> images;  // what each image of the file shows
  std::size_t frames;                // frames the walk must find
};

Crafted ManyFrames() {
  const giftest::Palette global = giftest::Distinct(64);
  Crafted c{"many frames", {}, {}, 24};
  GifBuilder gif("89a");
  gif.Screen(40, 30, global).LoopExtension(0);
  for (int i = 0; i < 24; ++i) {
    // Position and size vary on different cycles, yet each image stays on the 40 x 30 screen: left
    // + width is 40 - i % 3 and top + height is 30 - i % 4. For i = 3 that is a 37 x 24 image at
    // (3, 3).
    const Image image = giftest::Pattern(i % 7, i % 5, 40 - i % 7 - i % 3, 30 - i % 5 - i % 4, 64, i + 1, 2 * i + 3, i);
    // Disposal runs through 0 to 7 three times and the delay equals the frame number. Frames 0, 3,
    // 6 and so on make index 5 transparent, and the Expected call below must use the same
    // condition.
    gif.GraphicControl(static_cast<unsigned>(i % 8), static_cast<unsigned>(i),
                       i % 3 == 0 ? std::optional<std::uint8_t>(5) : std::nullopt);
    gif.AddImage(image);
    c.images.push_back(Expected(image, global, i % 3 == 0 ? 5 : -1));
  }
  c.bytes = gif.Trailer().Bytes();
  return c;
}

Crafted LocalTables() {
  const giftest::Palette global = giftest::Distinct(4);
  Crafted c{"local colour tables, no global table on top", {}, {}, 4};
  GifBuilder gif("89a");
  gif.Screen(20, 20, global);
  // The 0 stands for a frame without its own table, which must take its colours from the 4-entry
  // global one.
  const int sizes[] = {2, 16, 256, 0};
  for (int i = 0; i < 4; ++i) {
    // The frame without a local table is drawn with 4 colours, so that its indexes stay inside the
    // global table.
    Image image = giftest::Pattern(i, 0, 20 - i, 20, sizes[i] == 0 ? 4 : sizes[i], 1, 3, i);
    if (sizes[i] != 0) {
      image.localTable = giftest::Distinct(sizes[i], static_cast<std::uint8_t>(40 * i));
    }
    gif.GraphicControl(1, 10).AddImage(image);
    c.images.push_back(Expected(image, global));
  }
  c.bytes = gif.Trailer().Bytes();
  return c;
}

Crafted NoGlobalTable() {
  Crafted c{"no global colour table", {}, {}, 3};
  GifBuilder gif("89a");
  // The empty palette leaves the file without global colours, so each image below has to bring its
  // own table; Expected is given an empty global palette for the same reason.
  gif.Screen(9, 9, {});
  for (int i = 0; i < 3; ++i) {
    Image image = giftest::Pattern(0, i, 9, 9 - i, 8, 2, 1, i);
    image.localTable = giftest::Distinct(8, static_cast<std::uint8_t>(i));
    gif.AddImage(image);
    c.images.push_back(Expected(image, {}));
  }
  c.bytes = gif.Trailer().Bytes();
  return c;
}

Crafted Interlaced() {
  const giftest::Palette global = giftest::Distinct(32);
  Crafted c{"interlaced images of every pass shape", {}, {}, 0};
  GifBuilder gif("89a");
  gif.Screen(17, 17, global);
  // The heights fill the four interlace passes differently. Height 1 has a row in the first pass
  // only, 5 is the first to reach row 4 and so the second pass, 9 gives the first pass a second
  // row (0 and 8), and 17 a third (16).
  for (int height : {1, 2, 3, 4, 5, 7, 8, 9, 13, 16, 17}) {
    // The top of 17 - height keeps the lower edge of each image on the lower edge of the screen.
    Image image = giftest::Pattern(0, 17 - height, 17, height, 32, 5, 3, height);
    image.interlaced = true;
    gif.GraphicControl(0, 4).AddImage(image);
    c.images.push_back(Expected(image, global));
    // The frame count starts at 0 and grows with the list of heights, so a height can be added
    // without changing a number elsewhere.
    ++c.frames;
  }
  c.bytes = gif.Trailer().Bytes();
  return c;
}

Crafted ExtensionsEverywhere() {
  const giftest::Palette global = giftest::Distinct(16);
  Crafted c{"comment and application extensions before and inside frames", {}, {}, 3};
  GifBuilder gif("89a");
  // A sub-block holds at most 255 bytes, so the 600-byte comment needs at least three of them, and
  // the walk has to follow a chain to get past it.
  gif.Screen(10, 10, global).Comment("first").LoopExtension(2).Comment(std::string(600, 'c'));
  const Image a = giftest::Pattern(0, 0, 10, 10, 16, 1, 1, 0);
  const Image b = giftest::Pattern(2, 2, 6, 6, 16, 3, 1, 1);
  const Image d = giftest::Pattern(0, 5, 10, 5, 16, 1, 5, 2);
  // The comment and the application block lie between the control extension and its image, so they
  // belong to the frame and are copied into its stream. Index 3 is transparent for this image
  // alone.
  gif.GraphicControl(2, 10, 3).Comment("inside").Application("XMP DataXMP", Bytes(300, 0x42)).AddImage(a);
  // The first application block and the empty comment come before the control extension and so
  // stand outside the frame; the comment "x" after it is inside.
  gif.Application("ICCRGBG1012", Bytes{0}).Comment("").GraphicControl(3, 20).Comment("x").AddImage(b);
  // This image has no control extension, so it is a frame that starts at its image descriptor, and
  // the comment before it stays outside.
  gif.Comment("y").AddImage(d).Comment("tail");
  c.images = {Expected(a, global, 3), Expected(b, global), Expected(d, global)};
  c.bytes = gif.Trailer().Bytes();
  return c;
}

Crafted PlainTextFrame() {
  const giftest::Palette global = giftest::Distinct(4);
  Crafted c{"plain text extension as a frame", {}, {}, 3};
  GifBuilder gif("89a");
  const Image a = giftest::Solid(0, 0, 16, 16, 1);
  const Image b = giftest::Pattern(4, 4, 8, 8, 4, 1, 2, 0);
  gif.Screen(16, 16, global).GraphicControl(1, 10).AddImage(a);
  // This frame has its own control extension but no image, which is why c.images below lists only
  // a and b while the walk must find 3 frames.
  gif.GraphicControl(1, 10).PlainText(0, 0, 16, 8, "text frame");
  gif.GraphicControl(1, 10).AddImage(b);
  c.images = {Expected(a, global), Expected(b, global)};
  c.bytes = gif.Trailer().Bytes();
  return c;
}

Crafted Gif87a() {
  const giftest::Palette global = giftest::Distinct(8);
  Crafted c{"GIF87a without extensions", {}, {}, 2};
  GifBuilder gif("87a");
  const Image a = giftest::Pattern(0, 0, 7, 5, 8, 1, 1, 1);
  const Image b = giftest::Pattern(1, 1, 5, 3, 8, 2, 1, 1);
  // With no control extension in the file, each frame consists of its image block alone and
  // nothing is transparent.
  gif.Screen(7, 5, global).AddImage(a).AddImage(b);
  c.images = {Expected(a, global), Expected(b, global)};
  c.bytes = gif.Trailer().Bytes();
  return c;
}

Crafted Truncated() {
  const giftest::Palette global = giftest::Distinct(16);
  Crafted c{"truncated inside the third image", {}, {}, 2};
  GifBuilder gif("89a");
  const Image a = giftest::Pattern(0, 0, 30, 30, 16, 1, 2, 3);
  const Image b = giftest::Pattern(0, 0, 30, 30, 16, 3, 2, 1);
  gif.Screen(30, 30, global).GraphicControl(1, 10).AddImage(a).GraphicControl(1, 10).AddImage(b);
  gif.GraphicControl(1, 10).AddImage(giftest::Pattern(0, 0, 30, 30, 16, 5, 7, 1));
  c.images = {Expected(a, global), Expected(b, global)};
  c.bytes = gif.Bytes();
  // No trailer was written, so the 20 bytes come off the end of the third image. giflib fails on
  // that image before it is added to the result, which leaves the two images listed above.
  c.bytes.resize(c.bytes.size() - 20);
  return c;
}

Crafted TrailingGarbage() {
  const giftest::Palette global = giftest::Distinct(4);
  Crafted c{"garbage after the trailer", {}, {}, 2};
  GifBuilder gif("89a");
  const Image a = giftest::Solid(0, 0, 3, 3, 1);
  const Image b = giftest::Solid(0, 0, 3, 3, 2);
  // The bytes after the trailer begin with 0x2C and 0x21, the first bytes of an image and of an
  // extension. A walk that read on past the trailer would take them for further blocks.
  gif.Screen(3, 3, global).AddImage(a).AddImage(b).Trailer().Raw(Bytes{0x2C, 0x21, 0xF9, 0xFF, 0x00, 0x3B});
  c.images = {Expected(a, global), Expected(b, global)};
  c.bytes = gif.Bytes();
  return c;
}

Crafted TinySubBlocks() {
  const giftest::Palette global = giftest::Distinct(256);
  Crafted c{"one-byte sub-blocks and a 256-colour screen", {}, {}, 2};
  GifBuilder gif("89a");
  const Image a = giftest::Pattern(0, 0, 50, 40, 256, 1, 50, 0);
  const Image b = giftest::Pattern(5, 5, 40, 30, 256, 7, 3, 9);
  // With a size of 1 each data byte has a size byte of its own, so n data bytes take 2n + 1 bytes
  // with the terminator: three bytes become 1, a, 1, b, 1, c, 0. The size is set before the blocks
  // it is meant for.
  gif.Screen(50, 40, global).SubBlockSize(1).Comment("split").GraphicControl(0, 1).AddImage(a).AddImage(b);
  c.images = {Expected(a, global), Expected(b, global)};
  c.bytes = gif.Trailer().Bytes();
  return c;
}

Crafted ShippedShape() {
  const giftest::Palette global = giftest::Distinct(256);
  Crafted c{"shaped like the shipped animation", {}, {}, 2};
  GifBuilder gif("89a");
  gif.Screen(180, 156, global, 199).LoopExtension(0);
  for (int i = 0; i < 2; ++i) {
    const Image image = giftest::Pattern(0, 0, 180, 156, 256, 1 + i, 180 - i, 0);
    // The transparent index 199 given to the control extension must match the one given to
    // Expected below, or the fixture check against giflib fails.
    gif.GraphicControl(1, 70, 199).AddImage(image);
    c.images.push_back(Expected(image, global, 199));
  }
  c.bytes = gif.Trailer().Bytes();
  return c;
}

// Works in two steps: giflib's decode is first compared with the pixels the fixture was built
// from, and only then serves as the reference for the cuts.
TEST(GifOracle, CraftedFramesDecodeToTheOriginalsPixels) {
  for (const Crafted& c :
       {ManyFrames(), LocalTables(), NoGlobalTable(), Interlaced(), ExtensionsEverywhere(), PlainTextFrame(), Gif87a(),
        Truncated(), TrailingGarbage(), TinySubBlocks(), ShippedShape()}) {
    SCOPED_TRACE(c.name);
    const giftest::Decoded reference = giftest::DecodeWithGiflib(c.bytes);
    // The fixture is what it claims to be: giflib sees the images that were written.
    ASSERT_EQ(reference.images.size(), c.images.size()) << reference.error;
    // The ASSERT above has shown both lists to be equally long, so one index serves for both.
    for (std::size_t i = 0; i < c.images.size(); ++i) {
      EXPECT_TRUE(reference.images[i] == c.images[i]) << "image " << i;
    }
    // The returned number counts plain text frames too, so it is compared with c.frames and not
    // with the number of images.
    EXPECT_EQ(ExpectCutsMatchOriginal(c.bytes), c.frames);
  }
}

// Frames the walk finds in each corpus file, worked out by listing its blocks by hand: frames
// stop at a truncated image, an unknown extension label or a stray byte.
const std::map<std::string, std::size_t> kCorpusFrames = {
    {"giflib_cve-2005-2974-partial-treescap.gif", 0},  // the only image is truncated
    {"giflib_fire.gif", 33},
    {"giflib_porsche.gif", 1},
    {"giflib_treescap-interlaced.gif", 1},
    {"giflib_welcome2.gif", 6},
    {"giflib_x-trans.gif", 1},
    {"imagers_anim-gr.gif", 2},  // an application extension between control and image
    {"imagers_beacon_xmp.gif", 2},
    {"imagers_issue-209-extension-block-type.gif", 0},  // extension label 0x2A first
    {"imagers_moon_impact.gif", 14},
    {"pillow_dispose_prev.gif", 5},
    {"pillow_hopper.gif", 1},
    {"pillow_hopper_zero_comment_subblocks.gif", 1},
    {"pillow_iss634.gif", 42},
    {"pillow_missing_background.gif", 4},
    {"pillow_multiple_comments.gif", 5},
    {"pillow_no_palette.gif", 2},
    {"pillow_second_frame_comment.gif", 3},
    {"pillow_test_extents_transparency.gif", 1},  // a stray byte instead of the trailer
    {"wuffs_animated-red-blue.gif", 4},
    {"wuffs_background-color.gif", 2},
    {"wuffs_frame-out-of-bounds.gif", 4},
    {"wuffs_gifplayer-muybridge.gif", 380},
    {"wuffs_hippopotamus.interlaced.truncated.gif", 0},
    {"wuffs_multiple-graphic-controls.gif", 1},
    {"wuffs_no-frames.gif", 0},
    {"wuffs_zero-width-frame.gif", 1},
};

// For a file expected to have 0 frames the comparison loop does not run, so the returned count is
// the whole check; for the others each image is compared as well.
TEST(GifOracle, CorpusFramesDecodeToTheOriginalsPixels) {
  const std::filesystem::path folder = std::filesystem::path(CORVANA_CORPUS_DIR) / "gif";
  CORVANA_REQUIRE_CORPUS(folder);
  std::size_t files = 0;
  for (const auto& [name, bytes] : corvana_test::ReadCorpusFiles(folder, ".gif")) {
    SCOPED_TRACE(name);
    const auto expected = kCorpusFrames.find(name);
    // Must be an ASSERT, because expected is dereferenced on the next line and would be the end
    // iterator for an unlisted file.
    ASSERT_NE(expected, kCorpusFrames.end()) << "a corpus file without an expected frame count";
    EXPECT_EQ(ExpectCutsMatchOriginal(bytes), expected->second);
    ++files;
  }
  // Each file read was found in the table, so as long as no name comes up twice, equal numbers
  // mean that no listed file is absent from the folder.
  EXPECT_EQ(files, kCorpusFrames.size());
}

}  // namespace
