// Test access to the inside of a CAnimatedPicture: its frames, canvas and thread.
#pragma once

#include <vector>

#include "AnimatedPicture.h"

class CAnimatedPictureProbe {
 public:
  static const std::vector<gif::PictureFrame>& Frames(const CAnimatedPicture& c) { return c.m_stage->m_frames; }
  static void ReplaceFrames(CAnimatedPicture& c, std::vector<gif::PictureFrame> frames) {
    c.m_stage->m_frames = std::move(frames);
  }
  static std::size_t FrameIndex(const CAnimatedPicture& c) { return c.m_stage->m_frameIndex; }
  static bool Playing(const CAnimatedPicture& c) { return static_cast<bool>(c.m_thread); }
  // Makes the playback thread end by itself, as a failed wait would, without the control's
  // stop: the thread is gone, its handle stays with the control.
  static bool EndThreadBehindTheControl(CAnimatedPicture& c) {
    gif::PlaybackStage& stage = *c.m_stage;
    stage.m_stopRequested.store(true);
    ::SetEvent(stage.m_stopEvent.get());
    const bool ended = ::WaitForSingleObject(c.m_thread.get(), 5000) == WAIT_OBJECT_0;
    ::ResetEvent(stage.m_stopEvent.get());
    stage.m_stopRequested.store(false);
    return ended;
  }
  static HANDLE Thread(const CAnimatedPicture& c) { return c.m_thread.get(); }
  static bool HasStill(const CAnimatedPicture& c) { return static_cast<bool>(c.m_stillPicture); }
  static bool CanvasReady(const CAnimatedPicture& c) { return c.m_canvasReady != FALSE; }
  static bool ParsedAsGif(const CAnimatedPicture& c) { return c.m_parsedAsGif != FALSE; }
  static HDC CanvasDc(const CAnimatedPicture& c) { return c.m_stage->m_canvas.Dc(); }
  static HBITMAP CanvasBitmap(const CAnimatedPicture& c) { return c.m_stage->m_canvas.Bitmap(); }
  // The empty state: no picture, no frames, no canvas, no thread.
  static bool Empty(const CAnimatedPicture& c) {
    return !HasStill(c) && Frames(c).empty() && !CanvasReady(c) && CanvasDc(c) == nullptr && !Playing(c);
  }
  // Empty, and every value the reset sets back as it was at construction: the parse flag and
  // state, the frame index and the background colour.
  static bool AsConstructed(const CAnimatedPicture& c) {
    const gif::GifWalk& walk = c.m_walk;
    return Empty(c) && !ParsedAsGif(c) && FrameIndex(c) == 0 && c.m_stage->m_backColor == RGB(255, 255, 255) &&
           walk.m_data == nullptr && walk.m_dataLength == 0 && walk.m_parsePos == 0 && walk.m_globalTableBytes == 0 &&
           !walk.IsGif();
  }
};
