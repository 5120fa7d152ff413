// Playback: frames on screen in order and on time, disposal methods, the stop protocol, and
// what playback leaves behind. Pixels are read from the control's window after it painted.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "AnimatedPictureProbe.h"
#include "PictureWindow.h"
#include "Primaries.h"
#include "GifBuilder.h"
#include "ShippedShape.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using giftest::GifBuilder;
using giftest::kBlue;
using giftest::kBlueIndex;
using giftest::kGreen;
using giftest::kGreenIndex;
using giftest::kRed;
using giftest::kRedIndex;
using giftest::PictureWindow;
using giftest::Primaries;

constexpr std::uint8_t kClearIndex = 0;  // the transparent index where a frame uses one

struct Probe {
  int x, y;
  COLORREF colour;
};

bool Shows(const PictureWindow& window, std::initializer_list<Probe> probes) {
  return std::all_of(probes.begin(), probes.end(), [&](const Probe& p) { return window.Pixel(p.x, p.y) == p.colour; });
}

// Pumps until the window shows every probe; returns the time it first did, or nothing.
std::optional<double> WaitToShow(const PictureWindow& window, std::initializer_list<Probe> probes, DWORD timeoutMs) {
  if (giftest::PumpUntil([&] { return Shows(window, probes); }, timeoutMs)) {
    return giftest::NowMs();
  }
  return std::nullopt;
}

// Full-screen frames alternating red and blue, each with the given delay (none: no graphic
// control extension).
Bytes Alternating(std::optional<unsigned> delay, int frames = 2) {
  GifBuilder gif("89a");
  gif.Screen(16, 16, Primaries());
  for (int i = 0; i < frames; ++i) {
    if (delay) {
      gif.GraphicControl(1, *delay);
    }
    gif.AddImage(giftest::Solid(0, 0, 16, 16, i % 2 == 0 ? kRedIndex : kBlueIndex));
  }
  return gif.Trailer().Bytes();
}

TEST(AnimatedPicturePlayback, ShippedShapeShowsEachFrame700msAndClearsToButtonFaceBeforeRepeating) {
  PictureWindow window;
  CAnimatedPicture& control = window.Control();
  ASSERT_TRUE(control.Load());
  const COLORREF menu = ::GetSysColor(COLOR_MENU);
  const COLORREF face = ::GetSysColor(COLOR_BTNFACE);
  const int threads = giftest::ThreadCount();
  ASSERT_TRUE(control.Draw());
  EXPECT_TRUE(CAnimatedPictureProbe::Playing(control));
  EXPECT_EQ(giftest::ThreadCount(), threads + 1);

  // Frame 0: top half red; its transparent bottom half shows the canvas's first fill.
  const auto first = WaitToShow(window, {{10, 10, kRed}, {170, 10, kRed}, {10, 150, menu}, {170, 150, menu}}, 2000);
  ASSERT_TRUE(first);
  // Frame 1 over it (disposal 1 leaves frame 0): left half blue, the rest as before.
  const auto second = WaitToShow(window, {{10, 150, kBlue}, {10, 10, kBlue}, {170, 10, kRed}, {170, 150, menu}}, 2000);
  ASSERT_TRUE(second);
  // The wrap fills the canvas with the button face colour, then frame 0 comes again.
  const auto third = WaitToShow(window, {{10, 10, kRed}, {170, 10, kRed}, {10, 150, face}, {170, 150, face}}, 2000);
  ASSERT_TRUE(third);
  for (const double shown : {*second - *first, *third - *second}) {
    EXPECT_GE(shown, 600.0);
    EXPECT_LE(shown, 850.0);
  }
}

TEST(AnimatedPicturePlayback, DisposalMethodsTwoAndThreeRestoreAndTheOthersLeaveTheFrame) {
  const COLORREF face = ::GetSysColor(COLOR_BTNFACE);
  // Frame 0 paints the screen red; frame 1 a blue square with the disposal under test;
  // frame 2 marks its own corner green and stays for ten seconds.
  for (unsigned disposal = 0; disposal < 8; ++disposal) {
    SCOPED_TRACE("disposal " + std::to_string(disposal));
    const Bytes bytes = GifBuilder("89a")
                            .Screen(40, 40, Primaries())
                            .GraphicControl(1, 10)
                            .AddImage(giftest::Solid(0, 0, 40, 40, kRedIndex))
                            .GraphicControl(disposal, 10)
                            .AddImage(giftest::Solid(10, 10, 20, 20, kBlueIndex))
                            .GraphicControl(1, 1000)
                            .AddImage(giftest::Solid(0, 0, 4, 4, kGreenIndex))
                            .Trailer()
                            .Bytes();
    PictureWindow window;
    ASSERT_TRUE(window.LoadBytes(bytes));
    ASSERT_TRUE(window.Control().Draw());
    ASSERT_TRUE(WaitToShow(window, {{1, 1, kGreen}}, 3000));
    const COLORREF square = disposal == 2 ? face : disposal == 3 ? kRed : kBlue;
    EXPECT_TRUE(Shows(window, {{10, 10, square}, {29, 29, square}, {20, 20, square}}))
        << std::hex << window.Pixel(20, 20);
    EXPECT_TRUE(Shows(window, {{9, 9, kRed}, {30, 30, kRed}, {39, 0, kRed}})) << "outside the square";
  }
}

TEST(AnimatedPicturePlayback, DelaysBelowFiveWait100msAndOthersTenTimesTheirValue) {
  const struct {
    std::optional<unsigned> delay;
    double waitMs;
  } cases[] = {{0, 100}, {1, 100}, {4, 100}, {5, 50}, {20, 200}, {std::nullopt, 100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.delay ? "delay " + std::to_string(*c.delay) : std::string("no graphic control extension"));
    PictureWindow window;
    ASSERT_TRUE(window.LoadBytes(Alternating(c.delay)));
    ASSERT_TRUE(window.Control().Draw());
    // Record when the colour on screen changes, from paint to paint.
    std::vector<double> changes;
    COLORREF shown = CLR_INVALID;
    giftest::PumpUntil([&] { return changes.size() >= 11; }, 5000, window.Child(),
                       [&] {
                         const COLORREF now = window.Pixel(8, 8);
                         if (now != shown) {
                           shown = now;
                           changes.push_back(giftest::NowMs());
                         }
                       });
    ASSERT_GE(changes.size(), 11u);
    // A wait never ends early; a busy machine may only make it longer.
    const double mean = (changes.back() - changes[1]) / static_cast<double>(changes.size() - 2);
    EXPECT_GE(mean, c.waitMs - 5);
    EXPECT_LE(mean, c.waitMs + std::max(20.0, c.waitMs * 0.2));
  }
}

TEST(AnimatedPicturePlayback, StopDuringATenSecondFrameReturnsAtOnce) {
  PictureWindow window;
  CAnimatedPicture& control = window.Control();
  ASSERT_TRUE(window.LoadBytes(Alternating(1000)));
  const int threads = giftest::ThreadCount();
  ASSERT_TRUE(control.Draw());
  ASSERT_TRUE(WaitToShow(window, {{8, 8, kRed}}, 2000));
  giftest::PumpFor(200);  // well inside the ten seconds
  const double start = giftest::NowMs();
  control.StopPlayback();
  EXPECT_LT(giftest::NowMs() - start, 100.0);
  EXPECT_FALSE(CAnimatedPictureProbe::Playing(control));
  EXPECT_EQ(giftest::ThreadCount(), threads);
  EXPECT_TRUE(CAnimatedPictureProbe::CanvasReady(control)) << "frames and canvas stay for the next Draw";
  EXPECT_EQ(CAnimatedPictureProbe::FrameIndex(control), 0u);
}

TEST(AnimatedPicturePlayback, DrawAfterStopDisposesOfTheFrameOnShowAndGoesOnFromIt) {
  const COLORREF face = ::GetSysColor(COLOR_BTNFACE);
  // Frame 1 is blue on the left and transparent on the right, where frame 0's red shows;
  // its disposal 2 clears the whole screen, so after the redraw the right is face-coloured.
  giftest::Image half = giftest::Solid(0, 0, 20, 10, kClearIndex);
  for (int y = 0; y < 10; ++y) {
    std::fill_n(half.pixels.begin() + y * 20, 10, kBlueIndex);
  }
  const Bytes bytes = GifBuilder("89a")
                          .Screen(20, 10, Primaries())
                          .GraphicControl(1, 20)
                          .AddImage(giftest::Solid(0, 0, 20, 10, kRedIndex))
                          .GraphicControl(2, 1000, kClearIndex)
                          .AddImage(half)
                          .GraphicControl(1, 20)
                          .AddImage(giftest::Solid(0, 0, 20, 10, kGreenIndex))
                          .Trailer()
                          .Bytes();
  PictureWindow window;
  CAnimatedPicture& control = window.Control();
  ASSERT_TRUE(window.LoadBytes(bytes));
  ASSERT_TRUE(control.Draw());
  ASSERT_TRUE(WaitToShow(window, {{2, 5, kBlue}, {17, 5, kRed}}, 2000));
  control.StopPlayback();
  EXPECT_EQ(CAnimatedPictureProbe::FrameIndex(control), 1u);
  giftest::PumpFor(100);
  EXPECT_TRUE(Shows(window, {{2, 5, kBlue}, {17, 5, kRed}})) << "a stop leaves the canvas as it is";

  ASSERT_TRUE(control.Draw());
  EXPECT_TRUE(WaitToShow(window, {{2, 5, kBlue}, {17, 5, face}}, 2000));
  // Frame 1 stays for its ten seconds: neither frame 0 nor frame 2 comes back meanwhile.
  bool others = false;
  giftest::PumpUntil(
      [&] {
        others = others || !Shows(window, {{2, 5, kBlue}, {17, 5, face}});
        return false;
      },
      600);
  EXPECT_FALSE(others);
  control.StopPlayback();
}

TEST(AnimatedPicturePlayback, DrawAfterThePlaybackThreadEndedByItselfPlaysAgain) {
  PictureWindow window;
  CAnimatedPicture& control = window.Control();
  ASSERT_TRUE(window.LoadBytes(Alternating(10)));
  const int threads = giftest::ThreadCount();
  ASSERT_TRUE(control.Draw());
  ASSERT_TRUE(WaitToShow(window, {{8, 8, kRed}}, 2000));
  ASSERT_TRUE(CAnimatedPictureProbe::EndThreadBehindTheControl(control));
  giftest::PumpFor(50);
  const COLORREF stuck = window.Pixel(8, 8);
  giftest::PumpFor(300);
  ASSERT_EQ(window.Pixel(8, 8), stuck) << "nothing plays once the thread has ended";

  // A finished thread does not count as playing: Draw starts a new one.
  ASSERT_TRUE(control.Draw());
  const COLORREF other = stuck == kRed ? kBlue : kRed;
  EXPECT_TRUE(WaitToShow(window, {{8, 8, other}}, 1000));
  EXPECT_TRUE(WaitToShow(window, {{8, 8, stuck}}, 1000));
  EXPECT_EQ(giftest::ThreadCount(), threads + 1);
  control.StopPlayback();
  EXPECT_EQ(giftest::ThreadCount(), threads);
}

TEST(AnimatedPicturePlayback, DestroyingTheWindowWhilePlayingEndsTheThreadFirst) {
  const int threads = giftest::ThreadCount();
  {
    PictureWindow window;
    CAnimatedPicture& control = window.Control();
    ASSERT_TRUE(window.LoadBytes(Alternating(1000)));
    ASSERT_TRUE(control.Draw());
    ASSERT_TRUE(WaitToShow(window, {{8, 8, kRed}}, 2000));
    const double start = giftest::NowMs();
    window.DestroyWindows();
    EXPECT_LT(giftest::NowMs() - start, 100.0);
    // The thread ended inside WM_DESTROY, so nothing can invalidate the window afterwards.
    EXPECT_FALSE(CAnimatedPictureProbe::Playing(control));
    EXPECT_EQ(giftest::ThreadCount(), threads);
    giftest::PumpFor(200);
  }
  EXPECT_EQ(giftest::ThreadCount(), threads);
}

TEST(AnimatedPicturePlayback, LoadDrawResetCyclesLeaveNoThreadHandleOrGdiObjectBehind) {
  const Bytes animated = giftest::ShippedShapeGif();
  // Disposal 2 first, so that even a short cycle clears (with a brush) when it starts.
  const Bytes disposing = GifBuilder("89a")
                              .Screen(40, 40, Primaries())
                              .GraphicControl(2, 0)
                              .AddImage(giftest::Solid(5, 5, 10, 10, kBlueIndex))
                              .GraphicControl(3, 0)
                              .AddImage(giftest::Solid(20, 20, 10, 10, kGreenIndex))
                              .Trailer()
                              .Bytes();
  const Bytes still =
      GifBuilder("89a").Screen(8, 8, Primaries()).AddImage(giftest::Solid(0, 0, 8, 8, kRedIndex)).Trailer().Bytes();
  const Bytes* inputs[] = {&animated, &disposing, &still};

  const auto cycles = [&](int count) {
    PictureWindow window;
    CAnimatedPicture& control = window.Control();
    for (int i = 0; i < count; ++i) {
      ASSERT_TRUE(window.LoadBytes(*inputs[i % 3]));
      ASSERT_TRUE(control.Draw());
      giftest::PumpFor(i % 10 == 0 ? 250 : 2);  // now and then long enough to dispose and wrap
      const HDC canvas = CAnimatedPictureProbe::CanvasDc(control);
      const HBITMAP bitmap = CAnimatedPictureProbe::CanvasBitmap(control);
      ASSERT_EQ(::GetObjectType(canvas), static_cast<DWORD>(OBJ_MEMDC));
      ASSERT_EQ(::GetObjectType(bitmap), static_cast<DWORD>(OBJ_BITMAP));
      control.ResetPicture();
      ASSERT_EQ(::GetObjectType(canvas), 0u) << "canvas context deleted";
      ASSERT_EQ(::GetObjectType(bitmap), 0u) << "canvas bitmap deleted";
      ASSERT_TRUE(CAnimatedPictureProbe::AsConstructed(control));
    }
  };
  // A first round lets Wine load what it loads once (decoders and their state). Each round
  // has its own control, so that what a control keeps for its lifetime (its stop event, and
  // whatever its locks make on first contention) is gone again when the round ends.
  cycles(6);
  ASSERT_FALSE(HasFatalFailure());
  giftest::PumpFor(50);
  const int threads = giftest::ThreadCount();
  const long handles = giftest::HandleCount();
  const long gdiObjects = CGdiObject::LiveObjects();
  const long allGdiObjects = giftest::GdiObjectCount();
  {
    // The count sees what this test makes and frees.
    CBrush brush(RGB(1, 2, 3));
    ASSERT_EQ(giftest::GdiObjectCount(), allGdiObjects + 1) << "GDI objects cannot be counted here";
  }
  cycles(200);
  ASSERT_FALSE(HasFatalFailure());
  giftest::PumpFor(50);
  EXPECT_EQ(giftest::ThreadCount(), threads);
  EXPECT_EQ(giftest::HandleCount(), handles);
  EXPECT_EQ(CGdiObject::LiveObjects(), gdiObjects) << "bitmaps and brushes of the wrappers";
  EXPECT_EQ(giftest::GdiObjectCount(), allGdiObjects) << "GDI objects of any kind";
}

TEST(AnimatedPicturePlayback, TenSecondsOfTheShippedAnimationCostLittleCpu) {
  PictureWindow window;
  CAnimatedPicture& control = window.Control();
  ASSERT_TRUE(control.Load());
  const double cpuBefore = giftest::CpuTimeMs();
  const double wallBefore = giftest::NowMs();
  ASSERT_TRUE(control.Draw());
  int paints = 0;
  giftest::PumpUntil([] { return false; }, 10000, window.Child(), [&] { ++paints; });
  const double cpu = giftest::CpuTimeMs() - cpuBefore;
  const double wall = giftest::NowMs() - wallBefore;
  control.StopPlayback();
  RecordProperty("cpu_ms", std::to_string(cpu));
  std::printf("10 s of playback: %.0f ms CPU in %.0f ms, %d paints\n", cpu, wall, paints);
  EXPECT_GE(paints, 12) << "a frame every 700 ms";
  EXPECT_LT(cpu, 1000.0) << "the thread sleeps between frames";
}

}  // namespace
