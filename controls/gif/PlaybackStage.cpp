#include "PlaybackStage.h"

#include <chrono>

#include <cstdio>

#include "FrameTiming.h"
#include "StartupTrace.h"
#include "Gdi.h"

namespace gif {

namespace {

// A frame's drawing takes a few milliseconds; a paint waits this long for it at most.
constexpr std::chrono::milliseconds kLongestPaintWait{50};

RECT FrameRect(const PictureFrame& frame) {
  return RECT{frame.left, frame.top, frame.left + frame.width, frame.top + frame.height};
}

}  // namespace

HRESULT RenderWhole(IPicture* picture, HDC dc, int x, int y, int width, int height) {
  OLE_XSIZE_HIMETRIC himetricWidth = 0;
  OLE_YSIZE_HIMETRIC himetricHeight = 0;
  picture->get_Width(&himetricWidth);
  picture->get_Height(&himetricHeight);
  // HIMETRIC runs upwards: start at the top edge and go down by the height.
  return picture->Render(dc, x, y, width, height, 0, himetricHeight, himetricWidth, -himetricHeight, nullptr);
}

PlaybackStage::PlaybackStage() : m_stopEvent(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

void PlaybackStage::SetWindow(HWND window) {
  const std::lock_guard lock(m_windowLock);
  m_window = window;
}

void PlaybackStage::PaintTo(HDC dc) {
  const std::unique_lock lock(m_canvasLock, kLongestPaintWait);
  if (lock.owns_lock() && m_canvas.Exists()) {
    ::BitBlt(dc, 0, 0, m_canvasSize.cx, m_canvasSize.cy, m_canvas.Dc(), 0, 0, SRCCOPY);
    // Each thread batches its GDI calls: the copy must be done before the playback thread
    // may draw into the canvas again.
    ::GdiFlush();
  }
}

void PlaybackStage::FillArea(const RECT& rect, COLORREF colour) {
  CBrush brush;
  if (brush.CreateSolidBrush(colour)) {
    ::FillRect(m_canvas.Dc(), &rect, brush);
  }
}

void PlaybackStage::InvalidateWindow() {
  // Under the lock, so that once SetWindow(nullptr) has returned no invalidation follows.
  const std::lock_guard lock(m_windowLock);
  if (m_window != nullptr) {
    ::InvalidateRect(m_window, nullptr, FALSE);
  }
}

void PlaybackStage::Dispose(const PictureFrame& frame) {
  switch (frame.disposal) {
    case 2:  // restore to background
      FillArea(FrameRect(frame), m_backColor);
      break;
    case 3:  // restore to previous
      if (m_save.Exists()) {
        ::BitBlt(m_canvas.Dc(), frame.left, frame.top, frame.width, frame.height, m_save.Dc(), 0, 0, SRCCOPY);
        m_save.Destroy();
      }
      break;
    default:  // 0, 1 and 4 to 7 leave the frame in place
      break;
  }
}

void PlaybackStage::SaveUnder(const PictureFrame& frame) {
  if (m_save.Create(m_canvas.Dc(), frame.width, frame.height)) {
    ::BitBlt(m_save.Dc(), 0, 0, frame.width, frame.height, m_canvas.Dc(), frame.left, frame.top, SRCCOPY);
  }
}

void PlaybackStage::Advance() {
  if (++m_frameIndex >= m_frames.size()) {
    m_frameIndex = 0;
    FillArea(RECT{0, 0, m_canvasSize.cx, m_canvasSize.cy}, m_backColor);
  }
}

void PlaybackStage::MarkShown(std::size_t index) {
  // Which frame shows from when: the trace's clock lets a test follow the frames' order and timing.
  if (!trace::ProcessTrace().Enabled()) return;
  char detail[24];
  std::snprintf(detail, sizeof(detail), "%lu", static_cast<unsigned long>(index));
  trace::Mark("frame shown", detail);
}

unsigned __stdcall PlaybackStage::PlaybackThreadProc(void* stage) {
  const std::unique_ptr<std::shared_ptr<PlaybackStage>> owner(static_cast<std::shared_ptr<PlaybackStage>*>(stage));
  try {
    (*owner)->PlayFrames();
  } catch (...) {
    // No exception leaves the thread; playback simply ends.
  }
  return 0;
}

void PlaybackStage::PlayFrames() {
  if (m_frames.empty()) {
    return;
  }
  m_frameIndex %= m_frames.size();
  bool resuming = true;
  while (!m_stopRequested.load()) {
    HRESULT rendered = E_FAIL;
    std::uint32_t delay = 0;
    std::size_t shownIndex = 0;
    {
      // Disposal of the frame on show, the move to the next frame and its drawing form
      // one step, so that a paint shows either the old frame or the new one. On resuming,
      // the frame on show when playback stopped is disposed of and drawn again.
      const std::lock_guard lock(m_canvasLock);
      Dispose(m_frames[m_frameIndex]);
      if (!resuming) {
        Advance();
      }
      resuming = false;
      const PictureFrame& frame = m_frames[m_frameIndex];
      shownIndex = m_frameIndex;
      delay = frame.delay;
      if (frame.picture) {
        if (frame.disposal == 3) {
          SaveUnder(frame);
        }
        rendered = RenderWhole(frame.picture.get(), m_canvas.Dc(), frame.left, frame.top, frame.width, frame.height);
      }
      // This thread's batched GDI calls reach the canvas before a paint may copy it.
      ::GdiFlush();
    }
    if (rendered == S_OK) {
      InvalidateWindow();
      MarkShown(shownIndex);
    }
    if (m_stopRequested.load()) {
      return;
    }
    // The stop event cuts the wait short; a failed wait ends playback rather than spin.
    if (::WaitForSingleObject(m_stopEvent.get(), FrameWaitMs(delay)) == WAIT_FAILED) {
      return;
    }
  }
}

}  // namespace gif
