// Measures how long a skinned dialog takes to build its window outline from a skin (the
// scanner's 450 x 500 Main.bmp unless a .bmp path is given), against the time to paint the
// same bitmap once as the dialog's background, and against the outline built pixel by pixel
// (one GetPixel per pixel, one region merge per run). Prints medians of many runs.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "Handles.h"
#include "SkinDialog.h"

namespace {

// The dialog and the pixel loop must cut out the same colour, or the final region comparison means
// nothing.
constexpr COLORREF kKey = RGB(255, 0, 0);

class CBenchDialog : public CSkinDialog {
 public:
  HBITMAP Bitmap() const { return m_bitmap ? static_cast<HBITMAP>(*m_bitmap) : nullptr; }
  using CSkinDialog::BuildClippedRegion;
};

// PeekMessageW returns at once when the queue is empty, so this drains pending messages without
// ever blocking.
void Pump() {
  MSG message;
  while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
}

// Milliseconds from the performance counter. The frequency is fixed while Windows runs, so one
// query serves every call: at 10,000,000 ticks a second, 25,000 ticks are 2.5 ms.
double Now() {
  static const double frequency = [] {
    LARGE_INTEGER f{};
    ::QueryPerformanceFrequency(&f);
    return static_cast<double>(f.QuadPart);
  }();
  LARGE_INTEGER t{};
  ::QueryPerformanceCounter(&t);
  return static_cast<double>(t.QuadPart) * 1000.0 / frequency;
}

struct Timing {
  double median;
  double fastest;
};

// Runs work `runs` times, with the message loop emptied between runs (not timed).
Timing Measure(int runs, const std::function<void()>& work) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    Pump();
    const double start = Now();
    work();
    ms.push_back(Now() - start);
  }
  std::sort(ms.begin(), ms.end());
  // Needs at least one run. For an even count this takes the upper of the two middle values: index
  // 100 of 200.
  return {ms[ms.size() / 2], ms.front()};
}

using Region = GdiHandle<HRGN>;

Region PixelByPixelOutline(HBITMAP bitmap, int width, int height) {
  const MemoryDcHandle memory(::CreateCompatibleDC(nullptr));
  // Declared after the device context, so it is destroyed first, while that context still exists.
  const CSelectObject select(memory.get(), bitmap);
  Region outline(::CreateRectRgn(0, 0, 0, 0));
  auto add = [&](int left, int y, int right) {
    const Region run(::CreateRectRgn(left, y, right, y + 1));
    ::CombineRgn(outline.get(), outline.get(), run.get(), RGN_OR);
  };
  for (int y = 0; y < height; ++y) {
    int start = 0;
    for (int x = 0; x < width; ++x) {
      // A key pixel closes the run before it, right edge excluded. In a row 6 wide with the key at
      // x = 2, this adds 0 to 2, restarts at 3, and the line after the loop adds 3 to 6. A row
      // ending in a key pixel leaves start at width and adds no tail.
      if (::GetPixel(memory.get(), x, y) != kKey) continue;
      if (x > start) add(start, y, x);
      start = x + 1;
    }
    if (start != width) add(start, y, width);
  }
  return outline;
}

}  // namespace

int main(int argc, char** argv) {
  std::wstring path = CORVANA_MAIN_BMP;
  if (argc > 1) path.assign(argv[1], argv[1] + std::string(argv[1]).size());

  CBenchDialog dialog;
  if (!dialog.Create(102)) {
    std::printf("cannot create the dialog\n");
    return 1;
  }
  if (!dialog.SetBitmap(path.c_str())) {
    std::printf("cannot load %ls\n", path.c_str());
    return 1;
  }
  BITMAP info{};
  ::GetObjectW(dialog.Bitmap(), sizeof(info), &info);
  const int width = info.bmWidth;
  const int height = info.bmHeight;
  // The window takes the bitmap's size, so that the window's region and the pixel-built one cover
  // the same area.
  dialog.SetWindowPos(nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER);
  dialog.EnableClipping(TRUE);
  dialog.SetKeyColor(kKey);
  Pump();

  const Timing outline = Measure(200, [&] { dialog.RebuildRegion(); });
  // The same computation without applying it to the window; the region is dropped after each run.
  const Timing compute = Measure(200, [&] { const CRgn region = dialog.BuildClippedRegion(); });
  // RDW_UPDATENOW paints before the call returns and GdiFlush empties the GDI batch, so the time
  // includes the drawing itself.
  const Timing paint = Measure(200, [&] {
    dialog.RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    ::GdiFlush();
  });
  // Lives outside the timed work so that the last run's region remains for the comparison below.
  Region literal;
  const Timing pixelByPixel = Measure(5, [&] { literal = PixelByPixelOutline(dialog.Bitmap(), width, height); });

  // GetWindowRgn copies into a region that must already exist, hence the empty one.
  const Region shown(::CreateRectRgn(0, 0, 0, 0));
  ::GetWindowRgn(dialog, shown.get());
  const bool same = ::EqualRgn(shown.get(), literal.get()) != FALSE;
  // With a null buffer GetRegionData returns the size needed: a 32-byte header plus 16 bytes a
  // rectangle, so 192 bytes mean 10. The test keeps a failed call's 0 from wrapping around in the
  // unsigned subtraction.
  const DWORD rects =
      ::GetRegionData(shown.get(), 0, nullptr) > sizeof(RGNDATAHEADER)
          ? static_cast<DWORD>((::GetRegionData(shown.get(), 0, nullptr) - sizeof(RGNDATAHEADER)) / sizeof(RECT))
          : 0;

  std::printf("skin %dx%d, key colour pure red, outline of %lu rectangles\n", width, height,
              static_cast<unsigned long>(rects));
  std::printf("outline (RebuildRegion)          median %7.3f ms  fastest %7.3f ms  (200 runs)\n", outline.median,
              outline.fastest);
  std::printf("  of which computing the region  median %7.3f ms  fastest %7.3f ms  (200 runs)\n", compute.median,
              compute.fastest);
  std::printf("one background paint (erase)     median %7.3f ms  fastest %7.3f ms  (200 runs)\n", paint.median,
              paint.fastest);
  std::printf("outline / paint                  %.2f\n", outline.median / paint.median);
  std::printf("pixel by pixel (GetPixel, merge) median %7.3f ms  fastest %7.3f ms  (5 runs)\n", pixelByPixel.median,
              pixelByPixel.fastest);
  std::printf("same region as pixel by pixel    %s\n", same ? "yes" : "NO");
  // Exit code 2 means the regions differ; 1 means the set-up failed.
  return same ? 0 : 2;
}
