// A real window for the animated picture: a visible popup parent with a static child (item
// 1013, as in the scanner's dialog) bound to a CAnimatedPicture, plus the message pump and the
// measurements the tests need (window pixels, threads, handles, CPU time).
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "AnimatedPicture.h"

namespace giftest {

class PictureWindow {
 public:
  PictureWindow();
  ~PictureWindow();
  PictureWindow(const PictureWindow&) = delete;
  PictureWindow& operator=(const PictureWindow&) = delete;

  CAnimatedPicture& Control() { return m_control; }
  HWND Child() const { return m_child; }
  // Destroys the parent and with it the control's window.
  void DestroyWindows();

  // Loads bytes through a movable global block, as Load does with the resource.
  BOOL LoadBytes(const std::vector<std::uint8_t>& bytes);
  // The colour the child shows at (x, y), read from its window surface.
  COLORREF Pixel(int x, int y) const;
  SIZE ChildSize() const;

 private:
  HWND m_parent = nullptr;
  HWND m_child = nullptr;
  CAnimatedPicture m_control;
};

// Runs the message loop, asleep between messages, until done() holds or timeoutMs passes.
// onPaint runs after each WM_PAINT that reached window. Returns whether done() held.
bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs, HWND window = nullptr,
               const std::function<void()>& onPaint = {});
void PumpFor(DWORD ms);

double NowMs();
// Threads and kernel handles of this process (Wine's GetProcessHandleCount always says 0).
int ThreadCount();
long HandleCount();
// Every GDI object of this process, of any kind (Wine's GetGuiResources always says 0).
long GdiObjectCount();
// User plus kernel CPU time of this process, in milliseconds.
double CpuTimeMs();

}  // namespace giftest
