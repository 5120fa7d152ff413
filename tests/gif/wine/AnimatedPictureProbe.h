// Test access to the inside of a CAnimatedPicture: its frames, canvas and thread.
#pragma once

#include <vector>

#include "AnimatedPicture.h"

// Reads the private state of the picture it is given and keeps none of its own. Frames, frame
// index and canvas lie behind m_stage, which must exist before they are asked for.
class CAnimatedPictureProbe {
public:
    static const std::vector<gif::PictureFrame>& Frames(const CAnimatedPicture& c) { return c.m_stage->m_frames; }
    // Replaces the list alone: the frame index and the canvas stay as they were.
    static void ReplaceFrames(CAnimatedPicture& c, std::vector<gif::PictureFrame> frames)
    {
        c.m_stage->m_frames = std::move(frames);
    }
    static std::size_t FrameIndex(const CAnimatedPicture& c) { return c.m_stage->m_frameIndex; }
    // Tells whether a thread handle is held, without asking Windows if that thread still runs.
    static bool Playing(const CAnimatedPicture& c) { return static_cast<bool>(c.m_thread); }
    static HANDLE Thread(const CAnimatedPicture& c) { return c.m_thread.Get(); }
    static bool HasStill(const CAnimatedPicture& c) { return static_cast<bool>(c.m_stillPicture); }
    static bool CanvasReady(const CAnimatedPicture& c) { return c.m_canvasReady != FALSE; }
    static bool ParsedAsGif(const CAnimatedPicture& c) { return c.m_parsedAsGif != FALSE; }
    static HDC CanvasDc(const CAnimatedPicture& c) { return c.m_stage->m_canvas.Dc(); }
    static HBITMAP CanvasBitmap(const CAnimatedPicture& c) { return c.m_stage->m_canvas.Bitmap(); }
    // Leaves the frame index and the parsed-as-GIF flag out of account.
    static bool Empty(const CAnimatedPicture& c)
    {
        return !HasStill(c) && Frames(c).empty() && !CanvasReady(c) && CanvasDc(c) == nullptr && !Playing(c) &&
               true;
    }
};
