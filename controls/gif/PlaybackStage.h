// Everything the playback thread of an animated picture works on: the decoded frames, the
// canvas, the area saved under a frame, the stop flag and event, and the window to invalidate.
//
// The control and its playback thread share one stage through shared_ptr. Normally the control
// stops the thread and the stage stays with the control, so that playback can resume. A thread
// that does not end within the stop wait is abandoned together with its stage: the stage then
// forgets the window and lives on for that thread alone, which therefore never reaches the
// control or its window again.
//
// Usage (GUI thread):
//   stage->m_frames.push_back(...); stage->m_canvas.Create(windowDc, w, h);
//   stage->SetWindow(hwnd);
//   _beginthreadex(nullptr, 0, &PlaybackStage::PlaybackThreadProc, new shared_ptr(stage), ...);
//   stage->PaintTo(paintDc);  // from WM_PAINT
#pragma once

#include <windows.h>
#include <ocidl.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "Com.h"
#include "Handles.h"
#include "Surface.h"

namespace gif {

// One decoded frame and where and how long it shows.
struct PictureFrame {
  ComPtr<IPicture> picture;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::uint32_t delay = 0;     // hundredths of a second, as in the GIF
  std::uint32_t disposal = 0;  // 0..7, as in the GIF
};

// Renders the whole picture upright, scaled into the destination rectangle.
HRESULT RenderWhole(IPicture* picture, HDC dc, int x, int y, int width, int height);

class PlaybackStage {
 public:
  // Creates the stop event: manual reset, unsignalled, unnamed.
  PlaybackStage();
  PlaybackStage(const PlaybackStage&) = delete;
  PlaybackStage& operator=(const PlaybackStage&) = delete;

  // Set by the GUI thread while no playback runs, read by the playback thread.
  Surface m_canvas;
  SIZE m_canvasSize{0, 0};
  COLORREF m_backColor = RGB(255, 255, 255);
  std::vector<PictureFrame> m_frames;
  // Written by the playback thread while it runs.
  std::size_t m_frameIndex = 0;
  Surface m_save;
  // The GUI thread's side of the stop protocol.
  std::atomic<bool> m_stopRequested{false};
  KernelHandle m_stopEvent;

  // The window the playback thread invalidates after each frame; null: none.
  void SetWindow(HWND window);

  // Copies the canvas to dc at (0, 0), never while a frame is being drawn into it. A drawing
  // that takes unusually long is not waited for: the paint is skipped, and the thread's
  // invalidation after the drawing brings the next one.
  void PaintTo(HDC dc);

  // The thread function given to _beginthreadex. Its argument is a heap-allocated
  // std::shared_ptr<PlaybackStage>, which the thread takes over and frees.
  static unsigned __stdcall PlaybackThreadProc(void* stage);

  // Plays the frames from m_frameIndex until a stop is requested.
  void PlayFrames();

 private:
  // Applies the frame's disposal method to the canvas.
  void Dispose(const PictureFrame& frame);
  // Keeps the canvas under a frame that asks for it back (disposal 3).
  void SaveUnder(const PictureFrame& frame);
  // Moves to the next frame; after the last one, clears the canvas and starts again.
  void Advance();
  void FillArea(const RECT& rect, COLORREF colour);
  void InvalidateWindow();
  // Writes "frame shown" with the frame's index to the start-up trace, when one is written.
  static void MarkShown(std::size_t index);

  // Held while the playback thread disposes of, clears or draws into the canvas, and while
  // the GUI thread copies it, so a paint shows whole frames only.
  std::timed_mutex m_canvasLock;
  std::mutex m_windowLock;
  HWND m_window = nullptr;
};

}  // namespace gif
