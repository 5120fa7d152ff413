#pragma once
// Helpers of the Windows tests: message pumping, screen pixels, real mouse and keyboard input,
// regions read back, and test bitmaps in memory and in files.
#include <windows.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

inline bool operator==(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
inline void PrintTo(const RECT& r, std::ostream* out) {
  *out << "{" << r.left << "," << r.top << "," << r.right << "," << r.bottom << "}";
}

namespace skintest {

// Runs the thread's message loop until done() holds or timeoutMs passed; returns done().
// Sleeps in MsgWaitForMultipleObjects between messages.
bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs = 5000);
// Runs the message loop for ms milliseconds.
void PumpFor(DWORD ms);

// Pixels as COLORREF values, row by row.
struct Capture {
  int width = 0;
  int height = 0;
  std::vector<COLORREF> pixels;
  COLORREF At(int x, int y) const { return pixels[static_cast<size_t>(y * width + x)]; }
  // How many pixels of the rectangle (right and bottom exclusive) have the colour.
  int Count(COLORREF color, RECT area) const;
  int Count(COLORREF color) const { return Count(color, RECT{0, 0, width, height}); }
};
// What the client area of the window shows now; paints pending for it are done first.
Capture CaptureClient(HWND window);
// A reference drawing: a memory bitmap of the size, filled with background, then draw(dc).
Capture Render(int width, int height, COLORREF background, const std::function<void(HDC)>& draw);
// The first pixel where two captures differ, as text; empty when they are equal.
std::string FirstDifference(const Capture& actual, const Capture& expected);

// Real input through the system's input queue.
void MoveCursor(POINT screen);
// A client point of the window, in screen coordinates.
POINT ScreenPoint(HWND window, int x, int y);
void LeftDown();
void LeftUp();
void KeyDown(WORD key);
void KeyUp(WORD key);

// The rectangles of a region, in the order GetRegionData lists them.
std::vector<RECT> RegionRects(HRGN region);
// The window's region, or nothing when it has none (GetWindowRgn gives ERROR).
std::vector<RECT> WindowRegionRects(HWND window, bool* hasRegion = nullptr);

using PixelFunction = std::function<COLORREF(int x, int y)>;
// A DIB section of the given depth (1, 4 and 8 bits get a colour table of the colours used).
HBITMAP CreateDib(int width, int height, int bits, const PixelFunction& pixel);
// The same pixels as a .bmp file.
void WriteBmp(const std::wstring& path, int width, int height, int bits, const PixelFunction& pixel);
void WriteBytes(const std::wstring& path, const std::string& bytes);
std::string ReadBytes(const std::wstring& path);
// A folder of this test process's own (ending in a backslash), removed with its files at exit.
std::wstring TempFolder();
// The folder of the running test program.
std::wstring ProgramFolder();

}  // namespace skintest
