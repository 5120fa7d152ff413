// Loading: the resource, the animated and still paths, the canvas, and failures that must
// leave the control empty.
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <set>
#include <string>

#include "AnimatedPictureProbe.h"
#include "App.h"
#include "Handles.h"
#include "PictureWindow.h"
#include "Primaries.h"
#include "GifBuilder.h"
#include "Corpus.h"
#include "ShippedShape.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using giftest::GifBuilder;
using giftest::kBlue;
using giftest::kGreen;
using giftest::kRed;
using giftest::PictureWindow;
using giftest::Primaries;

// A 24-bit bottom-up BMP file of one colour, field by field.
Bytes SolidBmp(int width, int height, COLORREF colour) {
  // BMP rows are padded to a multiple of 4 bytes: a width of 50 takes 150 bytes and gets a stride
  // of 152.
  const int stride = (width * 3 + 3) & ~3;
  const std::uint32_t imageBytes = static_cast<std::uint32_t>(stride * height);
  Bytes bytes;
  // Appends the low size bytes of value, lowest first, as BMP fields are little-endian.
  const auto put = [&bytes](std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) {
      bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
  };
  // The shift binds before the or, so the bytes come out as 'B', then 'M'.
  put('B' | 'M' << 8, 2);
  put(14 + 40 + imageBytes, 4);  // file size
  put(0, 4);                     // reserved
  put(14 + 40, 4);               // offset of the pixels
  put(40, 4);                    // BITMAPINFOHEADER
  put(static_cast<std::uint32_t>(width), 4);
  put(static_cast<std::uint32_t>(height), 4);  // positive: bottom-up
  put(1, 2);                                   // planes
  put(24, 2);                                  // bits per pixel
  put(0, 4);                                   // BI_RGB
  put(imageBytes, 4);
  put(3780, 4);  // 96 dpi
  put(3780, 4);
  // The last two header fields count palette colours; a 24-bit bitmap needs no palette, so the
  // pixels start right after the 54 header bytes.
  put(0, 4);
  put(0, 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // BMP stores a pixel as blue, green, red, the reverse of the byte order in a COLORREF.
      bytes.push_back(GetBValue(colour));
      bytes.push_back(GetGValue(colour));
      bytes.push_back(GetRValue(colour));
    }
    bytes.resize(bytes.size() + static_cast<std::size_t>(stride - width * 3), 0);
  }
  return bytes;
}

// Copies the resource out of the test executable, which the null module handle stands for. A
// missing resource gives an empty vector, so the comparison with the generated GIF fails instead
// of reading through null.
Bytes ResourceBytes() {
  const HRSRC resource = ::FindResourceW(nullptr, MAKEINTRESOURCEW(135), L"GIF");
  if (resource == nullptr) {
    return {};
  }
  const auto* data = static_cast<const std::uint8_t*>(::LockResource(::LoadResource(nullptr, resource)));
  return Bytes(data, data + ::SizeofResource(nullptr, resource));
}

// Checks the embedded resource against the generated bytes first, because the sizes, delays and
// disposals expected below hold just for that GIF.
TEST(AnimatedPictureLoad, ShippedShapeResourceGivesTwoFramesAndA180By156Window) {
  ASSERT_EQ(ResourceBytes(), giftest::ShippedShapeGif()) << "shipped-shape.gif is stale: run gif_fixture_writer";
  PictureWindow window;
  CAnimatedPicture& control = window.Control();
  ASSERT_TRUE(control.Load());

  const SIZE size = window.ChildSize();
  EXPECT_EQ(size.cx, 180);
  EXPECT_EQ(size.cy, 156);
  const auto& frames = CAnimatedPictureProbe::Frames(control);
  ASSERT_EQ(frames.size(), 2u);
  for (const gif::PictureFrame& f : frames) {
    EXPECT_TRUE(f.picture);
    // Comparing the fields as one vector makes a failure print all of them together.
    EXPECT_EQ((std::vector<long>{f.left, f.top, f.width, f.height, static_cast<long>(f.delay),
                                 static_cast<long>(f.disposal)}),
              (std::vector<long>{0, 0, 180, 156, 70, 1}));
  }
  EXPECT_TRUE(CAnimatedPictureProbe::CanvasReady(control));
  EXPECT_FALSE(CAnimatedPictureProbe::HasStill(control));
  EXPECT_FALSE(CAnimatedPictureProbe::Playing(control)) << "nothing plays before Draw";
}

// Covers the inputs that end up as a single still picture: GIFs with one frame, a bitmap, and a
// GIF whose version is neither 87a nor 89a. The last has two frames, blue then red, and has to
// show the first one.
TEST(AnimatedPictureLoad, StillPathDrawsOnceWithoutAThread) {
  const giftest::Palette primaries = Primaries();
  const struct {
    const char* name;
    Bytes bytes;
    SIZE size;
    COLORREF colour;
  } cases[] = {
      {"one-frame GIF",
       GifBuilder("89a")
           .Screen(30, 20, primaries)
           .GraphicControl(2, 10)
           .AddImage(giftest::Solid(0, 0, 30, 20, 1))
           .Trailer()
           .Bytes(),
       {30, 20},
       kRed},
      {"one frame among loose extensions",
       GifBuilder("89a")
           .Screen(24, 12, primaries)
           .LoopExtension(0)
           .Comment("c")
           .AddImage(giftest::Solid(0, 0, 24, 12, 3))
           .Comment("d")
           .Trailer()
           .Bytes(),
       {24, 12},
       kGreen},
      {"bitmap, sized from its HIMETRIC extent", SolidBmp(50, 30, kGreen), {50, 30}, kGreen},
      {"GIF88a with two frames",
       GifBuilder("88a")
           .Screen(16, 16, primaries)
           .AddImage(giftest::Solid(0, 0, 16, 16, 2))
           .AddImage(giftest::Solid(0, 0, 16, 16, 1))
           .Trailer()
           .Bytes(),
       {16, 16},
       kBlue},
  };
  const WindowDcHandle screen(nullptr);
  // A picture reports its extent in HIMETRIC, 2540 units per inch. The 50-pixel bitmap is about
  // 1323 units wide, which turns back into 50 pixels at 96 dots per inch but into another number
  // at a different resolution.
  const bool at96 = ::GetDeviceCaps(screen.get(), LOGPIXELSX) == 96 && ::GetDeviceCaps(screen.get(), LOGPIXELSY) == 96;
  ASSERT_TRUE(at96) << "the expected bitmap size assumes 96 dots per inch";

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PictureWindow window;
    CAnimatedPicture& control = window.Control();
    ASSERT_TRUE(window.LoadBytes(c.bytes));
    EXPECT_TRUE(CAnimatedPictureProbe::HasStill(control));
    EXPECT_TRUE(CAnimatedPictureProbe::Frames(control).empty());
    const SIZE size = window.ChildSize();
    EXPECT_EQ(size.cx, c.size.cx);
    EXPECT_EQ(size.cy, c.size.cy);

    // Counted after the load, so that the comparison below measures what Draw alone does.
    const int threads = giftest::ThreadCount();
    EXPECT_TRUE(control.Draw());
    EXPECT_FALSE(CAnimatedPictureProbe::Playing(control));
    EXPECT_EQ(giftest::ThreadCount(), threads);
    // Painting happens through window messages, so the test pumps them until the centre has the
    // colour. The two corners checked next show that the picture fills the window from edge to
    // edge.
    EXPECT_TRUE(giftest::PumpUntil([&] { return window.Pixel(c.size.cx / 2, c.size.cy / 2) == c.colour; }, 2000))
        << std::hex << window.Pixel(c.size.cx / 2, c.size.cy / 2);
    EXPECT_EQ(window.Pixel(0, 0), c.colour);
    EXPECT_EQ(window.Pixel(c.size.cx - 1, c.size.cy - 1), c.colour);
  }
}

// Loads an animation but does not call Draw, so no frame has been rendered and the window can show
// just the initial canvas.
TEST(AnimatedPictureLoad, NewCanvasIsFilledWithTheMenuColourBeforeAnyDraw) {
  PictureWindow window;
  ASSERT_TRUE(window.LoadBytes(giftest::ShippedShapeGif()));
  ::InvalidateRect(window.Child(), nullptr, FALSE);
  const COLORREF menu = ::GetSysColor(COLOR_MENU);
  // The points are the centre, the first and the last pixel of the 180 x 156 window.
  EXPECT_TRUE(giftest::PumpUntil([&] { return window.Pixel(90, 78) == menu; }, 2000));
  EXPECT_EQ(window.Pixel(0, 0), menu);
  EXPECT_EQ(window.Pixel(179, 155), menu);
}

// Each case first loads and plays a valid animation, then loads bad data over it. This shows that
// the failed load also removes the old frames and ends up empty, which a fresh control could not
// prove.
TEST(AnimatedPictureLoad, FailuresLeaveTheControlEmpty) {
  const giftest::Palette primaries = Primaries();
  const auto frame = [](GifBuilder& g, std::uint8_t index) -> GifBuilder& {
    return g.GraphicControl(1, 10).AddImage(giftest::Solid(0, 0, 8, 8, index));
  };
  // Two valid frames follow the unknown extension, so the load has to fail because of that first
  // block and not for lack of frames.
  GifBuilder unknownFirst("89a");
  unknownFirst.Screen(8, 8, primaries).Raw(Bytes{0x21, 0x2A, 0});
  frame(unknownFirst, 1);
  frame(unknownFirst, 2);
  const struct {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"unrecognised first block", unknownFirst.Trailer().Bytes()},
      {"trailer first", GifBuilder("89a").Screen(8, 8, primaries).Trailer().Bytes()},
      {"GIF without a screen descriptor", Bytes{'G', 'I', 'F', '8', '9', 'a', 8, 0}},
      {"data no loader reads", Bytes{'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e'}},
  };
  // Two frames are needed here: with fewer the control would not start an animation for the bad
  // load to interrupt.
  Bytes good;
  {
    GifBuilder g("89a");
    g.Screen(8, 8, primaries);
    frame(g, 1);
    frame(g, 2);
    good = g.Trailer().Bytes();
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PictureWindow window;
    CAnimatedPicture& control = window.Control();
    EXPECT_FALSE(control.Draw()) << "nothing loaded yet";
    ASSERT_TRUE(window.LoadBytes(good));
    ASSERT_TRUE(control.Draw());
    EXPECT_FALSE(window.LoadBytes(c.bytes));
    EXPECT_TRUE(CAnimatedPictureProbe::Empty(control)) << "the previous picture is gone too";
    EXPECT_FALSE(control.Draw());
  }
}

// Load looks up its resource before it gives up the current picture, so a missing resource leaves
// the playback alone. This differs from LoadBytes with bad data, which empties the control.
TEST(AnimatedPictureLoad, FailedLoadOfTheResourceKeepsThePreviousPicturePlaying) {
  // Two full frames, red then blue, 100 ms each.
  const Bytes animated = GifBuilder("89a")
                             .Screen(16, 16, Primaries())
                             .GraphicControl(1, 10)
                             .AddImage(giftest::Solid(0, 0, 16, 16, giftest::kRedIndex))
                             .GraphicControl(1, 10)
                             .AddImage(giftest::Solid(0, 0, 16, 16, giftest::kBlueIndex))
                             .Trailer()
                             .Bytes();
  PictureWindow window;
  CAnimatedPicture& control = window.Control();
  ASSERT_TRUE(window.LoadBytes(animated));
  ASSERT_TRUE(control.Draw());
  // Waiting for red makes sure that the playback has really painted before the failing load.
  ASSERT_TRUE(giftest::PumpUntil([&] { return window.Pixel(8, 8) == kRed; }, 2000));
  {
    // An application whose resource module has no "GIF" resource 135.
    CWinApp elsewhere(L"Elsewhere");
    // kernel32.dll is already mapped into the process, and GetModuleHandleW takes no reference, so
    // there is nothing to free afterwards.
    elsewhere.m_hInstance = ::GetModuleHandleW(L"kernel32.dll");
    ASSERT_NE(elsewhere.m_hInstance, nullptr);
    EXPECT_FALSE(control.Load());
  }
  EXPECT_EQ(CAnimatedPictureProbe::Frames(control).size(), 2u);
  EXPECT_TRUE(CAnimatedPictureProbe::CanvasReady(control));
  EXPECT_TRUE(CAnimatedPictureProbe::Playing(control));
  const SIZE size = window.ChildSize();
  EXPECT_EQ(size.cx, 16);
  EXPECT_EQ(size.cy, 16);
  // Still playing the previous animation: both colours keep coming.
  EXPECT_TRUE(giftest::PumpUntil([&] { return window.Pixel(8, 8) == kBlue; }, 1000));
  // Red after blue means that playback went back to the first frame after the failed load. A full
  // round takes 200 ms, so the limit of 1000 ms leaves room for several.
  EXPECT_TRUE(giftest::PumpUntil([&] { return window.Pixel(8, 8) == kRed; }, 1000));
  control.StopPlayback();
}

// The stream holds two frame blocks, so it is handled as an animation and not as a still picture.
// With one frame left after loading there is nothing to alternate, and Draw returns false although
// the load succeeded.
TEST(AnimatedPictureLoad, AnimationWithOneDecodableFrameLoadsButDrawsNothing) {
  // A plain text frame gives a stream the picture loader rejects, so one frame remains.
  const Bytes bytes = GifBuilder("89a")
                          .Screen(8, 8, Primaries())
                          .GraphicControl(1, 10)
                          .AddImage(giftest::Solid(0, 0, 8, 8, 1))
                          .GraphicControl(1, 10)
                          .PlainText(0, 0, 8, 8, "text")
                          .Trailer()
                          .Bytes();
  PictureWindow window;
  CAnimatedPicture& control = window.Control();
  ASSERT_TRUE(window.LoadBytes(bytes));
  EXPECT_EQ(CAnimatedPictureProbe::Frames(control).size(), 1u);
  EXPECT_FALSE(control.Draw());
  EXPECT_FALSE(CAnimatedPictureProbe::Playing(control));
}

// Corpus files that must fail to load; every other one loads. Files without a frame fail (see
// the frame counts of the host oracle test), and so does a GIF without any colour table.
const std::set<std::string> kCorpusFailures = {
    "giflib_cve-2005-2974-partial-treescap.gif",
    "imagers_issue-209-extension-block-type.gif",
    "pillow_no_palette.gif",
    // One frame, so the loader gets the whole data, and Wine's rejects it (E_FAIL).
    "pillow_test_extents_transparency.gif",
    "wuffs_hippopotamus.interlaced.truncated.gif",
    "wuffs_no-frames.gif",
};

// Runs all files through the same control, so state left behind by one file would show up in the
// check after ResetPicture or in the next load.
TEST(AnimatedPictureLoad, CorpusFilesLoadPlayAndReset) {
  const std::filesystem::path folder = std::filesystem::path(CORVANA_CORPUS_DIR_WINE) / "gif";
  CORVANA_REQUIRE_CORPUS(folder);
  PictureWindow window;
  CAnimatedPicture& control = window.Control();
  for (const auto& [name, bytes] : corvana_test::ReadCorpusFiles(folder, ".gif")) {
    SCOPED_TRACE(name);
    // A file missing from the list is expected to load, so a new corpus file that fails has to be
    // added there.
    const bool expected = !kCorpusFailures.contains(name);
    const BOOL loaded = window.LoadBytes(bytes);
    EXPECT_EQ(loaded != FALSE, expected);
    if (loaded) {
      const SIZE size = window.ChildSize();
      // Bytes 6 to 9 of a GIF are the screen width and height, low byte first: B4 00 is 180. The
      // window must follow these and not the size of the first frame.
      EXPECT_EQ(size.cx, bytes[6] | bytes[7] << 8);
      EXPECT_EQ(size.cy, bytes[8] | bytes[9] << 8);
      // The result is ignored, because a file can load and still have too few usable frames to
      // draw. Pumping for 100 ms gives a playback time to run before the reset interrupts it.
      control.Draw();
      giftest::PumpFor(100);
    }
    // Also runs after a failed load, so the reset has to cope with a control that holds no
    // picture.
    control.ResetPicture();
    EXPECT_TRUE(CAnimatedPictureProbe::AsConstructed(control));
  }
}

}  // namespace
