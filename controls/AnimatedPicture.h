// A static control that shows a picture and plays it when it is an animated GIF.
//
// A GIF of two or more frames is cut into single-frame GIF streams, each decoded once by the
// OLE picture loader; a playback thread then draws the frames into an off-screen canvas with
// their delays and disposal methods. Any other picture is decoded whole and drawn once. The
// paint handler only copies the canvas.
//
// Usage (in a dialog):
//   CAnimatedPicture m_picture;                       // member of the dialog
//   m_picture.SubclassDlgItem(1013, *this);
//   if (m_picture.Load()) { m_picture.MoveWindow(258, 334, 180, 156); m_picture.Draw(); }
#pragma once

#include <windows.h>

#include <memory>

#include "Controls.h"
#include "Com.h"
#include "GifWalk.h"
#include "Handles.h"
#include "PlaybackStage.h"

class CAnimatedPictureProbe;

class CAnimatedPicture : public CStatic {
 public:
  // The stop event is made here; its failure only means that nothing will play.
  CAnimatedPicture();
  ~CAnimatedPicture() override;

  // Loads the "GIF" resource 135 of the application's resource module. The control must be
  // attached to its window, which takes the picture's size.
  BOOL Load();
  // Loads length bytes from a movable global block, which stays the caller's.
  BOOL LoadFromBlock(HGLOBAL block, DWORD length);
  // Starts playback of an animated GIF (TRUE when the thread started or is still playing; a
  // thread that has ended is replaced), or draws the still picture into the canvas (TRUE when
  // it was drawn).
  BOOL Draw();
  // Ends playback; the frame on show and the canvas stay, so Draw resumes from that frame.
  void StopPlayback();
  // Back to the empty state: no picture, no frames, no canvas, no thread.
  void ResetPicture();
  // Makes a width x height canvas and sizes the window to it.
  BOOL PrepareCanvas(int width, int height);

  DECLARE_MESSAGE_MAP()

 protected:
  void OnPaint();
  void OnDestroy();

 private:
  friend class CAnimatedPictureProbe;  // tests look at the frames and the canvas

  enum class Parsed {
    Unusable,  // no frame, nothing decoded, or the block cannot be locked
    Frames,    // an animated GIF, its frames decoded into m_frames
    OneFrame,  // a one-frame GIF, to be decoded whole
    NotGif,    // anything else, to be decoded whole
  };
  // Locks the block, walks it and, for an animated GIF, decodes its frames.
  Parsed ParseBlock(HGLOBAL block, DWORD length);
  // Cuts the frames out of the locked data and decodes each; returns how many decoded.
  std::size_t DecodeFrames();
  // Decodes the whole block as one picture into m_stillPicture.
  BOOL DecodeWhole(HGLOBAL block, DWORD length);
  // Whether the first frame's image has a colour table to be decoded with.
  bool HasColoursToShow();
  // A fixed global block holding the frame stream of cut, or null.
  GlobalBlock MakeFrameStream(const gif::FrameCut& cut) const;
  // Gives up on a playback thread that did not end in time: it keeps its stage (frames and
  // canvas included) to itself, and the control starts over empty.
  void AbandonPlayback();

  // The parse state: m_data, m_dataLength, m_parsePos and m_globalTableBytes, and the walk
  // steps PeekBlock, BlockLength, ChainLength, SkipBlock, SkipFrame and ExtractFrame.
  gif::GifWalk m_walk;
  BOOL m_parsedAsGif = FALSE;
  BOOL m_canvasReady = FALSE;
  ComPtr<IPicture> m_stillPicture;
  // Canvas, canvas size, background colour, frames, frame index, saved area, stop flag and
  // stop event: what the playback thread shares with the control.
  std::shared_ptr<gif::PlaybackStage> m_stage;
  KernelHandle m_thread;
};
