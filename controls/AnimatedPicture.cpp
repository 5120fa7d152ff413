#include "AnimatedPicture.h"

#include <ole2.h>
#include <olectl.h>
#include <process.h>

#include <algorithm>
#include <cstring>
#include <span>

#include "App.h"
#include "Dc.h"
#include "StartupTrace.h"
#include "OleLoading.h"

namespace {

constexpr WORD kAnimationResource = 135;
constexpr const wchar_t* kAnimationType = L"GIF";
constexpr DWORD kStopWaitMs = 5000;
constexpr int kHimetricPerInch = 2540;

}  // namespace

BEGIN_MESSAGE_MAP(CAnimatedPicture, CStatic)
  ON_WM_DESTROY()
  ON_WM_PAINT()
END_MESSAGE_MAP()

CAnimatedPicture::CAnimatedPicture() : m_stage(std::make_shared<gif::PlaybackStage>()) {}

CAnimatedPicture::~CAnimatedPicture() { ResetPicture(); }

BOOL CAnimatedPicture::Load() {
  const HINSTANCE module = AfxGetResourceHandle();
  const HRSRC resource = ::FindResourceW(module, MAKEINTRESOURCEW(kAnimationResource), kAnimationType);
  if (resource == nullptr) {
    return FALSE;
  }
  const HGLOBAL loaded = ::LoadResource(module, resource);  // part of the module: nothing to free
  if (loaded == nullptr) {
    return FALSE;
  }
  const DWORD length = ::SizeofResource(module, resource);
  const GlobalBlock copy(::GlobalAlloc(GMEM_MOVEABLE | GMEM_NODISCARD, length));
  if (!copy) {
    return FALSE;
  }
  {
    const GlobalLockGuard target(copy.get());
    const void* source = ::LockResource(loaded);
    if (target.Bytes() == nullptr || source == nullptr) {
      return FALSE;
    }
    std::memcpy(target.Bytes(), source, length);
  }
  trace::Mark("animation resource copied");
  return LoadFromBlock(copy.get(), length);
}

BOOL CAnimatedPicture::LoadFromBlock(HGLOBAL block, DWORD length) {
  ResetPicture();
  gif::PlaybackStage& stage = *m_stage;
  switch (ParseBlock(block, length)) {
    case Parsed::Unusable: return FALSE;
    case Parsed::Frames: break;
    case Parsed::OneFrame:
      // The canvas keeps the logical screen size.
      if (!DecodeWhole(block, length)) {
        return FALSE;
      }
      break;
    case Parsed::NotGif: {
      if (!DecodeWhole(block, length)) {
        return FALSE;
      }
      OLE_XSIZE_HIMETRIC width = 0;
      OLE_YSIZE_HIMETRIC height = 0;
      m_stillPicture->get_Width(&width);
      m_stillPicture->get_Height(&height);
      const CClientDC screen(m_hWnd);
      stage.m_canvasSize = SIZE{::MulDiv(width, screen.GetDeviceCaps(LOGPIXELSX), kHimetricPerInch),
                                ::MulDiv(height, screen.GetDeviceCaps(LOGPIXELSY), kHimetricPerInch)};
      break;
    }
  }
  return PrepareCanvas(stage.m_canvasSize.cx, stage.m_canvasSize.cy);
}

CAnimatedPicture::Parsed CAnimatedPicture::ParseBlock(HGLOBAL block, DWORD length) {
  const GlobalLockGuard data(block);
  if (data.Bytes() == nullptr) {
    return Parsed::Unusable;
  }
  // The walk reads no further than the block reaches, whatever length says; it lets go of
  // the data before the block is unlocked.
  const SIZE_T available = std::min<SIZE_T>(length, ::GlobalSize(block));
  m_walk = gif::GifWalk(std::span<const std::uint8_t>(data.Bytes(), available));
  const struct Detach {
    gif::GifWalk& walk;
    ~Detach() { walk.m_data = nullptr; }
  } detach{m_walk};

  if (!m_walk.IsGif()) {
    return Parsed::NotGif;
  }
  m_parsedAsGif = TRUE;
  if (m_walk.HasScreen()) {
    m_stage->m_canvasSize = SIZE{static_cast<LONG>(m_walk.ScreenWidth()), static_cast<LONG>(m_walk.ScreenHeight())};
  }
  switch (m_walk.CountFrames()) {
    case 0: return Parsed::Unusable;
    case 1: return HasColoursToShow() ? Parsed::OneFrame : Parsed::Unusable;
    default: return DecodeFrames() > 0 ? Parsed::Frames : Parsed::Unusable;
  }
}

std::size_t CAnimatedPicture::DecodeFrames() {
  std::vector<gif::PictureFrame>& frames = m_stage->m_frames;
  // Wine's picture loader enters and leaves an apartment around every picture it decodes; with
  // one held open across all the frames, the apartment and the image decoder are set up once
  // instead of once per frame.
  const gif::LoadingApartment apartment;
  m_walk.Rewind();
  while (const auto cut = m_walk.ExtractFrame()) {
    if (!m_walk.HasColours(*cut)) {
      continue;  // no colours to show; see HasColoursToShow
    }
    GlobalBlock streamBlock = MakeFrameStream(*cut);
    if (!streamBlock) {
      continue;  // this frame is left out; the others still play
    }
    ComPtr<IStream> stream = gif::StreamOver(streamBlock.get(), TRUE);
    if (!stream) {
      continue;
    }
    streamBlock.release();  // the stream's own now
    ComPtr<IPicture> picture = gif::LoadPicture(stream.get(), m_walk.StreamLength(*cut));
    stream.reset();  // frees the stream's block too
    trace::Mark("frame decoded");
    if (picture) {
      frames.push_back(gif::PictureFrame{std::move(picture), cut->width, cut->height, cut->left, cut->top, cut->delay,
                                         cut->disposal});
    }
  }
  return frames.size();
}

// A GIF image without any colour table has no defined colours, and Wine's picture loader
// crashes on one, so such an image is never handed to the loader: a frame is left out, a
// one-frame GIF fails to load.
bool CAnimatedPicture::HasColoursToShow() {
  m_walk.Rewind();
  const auto cut = m_walk.ExtractFrame();
  return cut && m_walk.HasColours(*cut);
}

GlobalBlock CAnimatedPicture::MakeFrameStream(const gif::FrameCut& cut) const {
  const DWORD length = m_walk.StreamLength(cut);
  GlobalBlock block(::GlobalAlloc(GMEM_FIXED, length));
  if (block) {
    // A fixed block's handle is its address.
    m_walk.WriteFrameStream(cut, std::span<std::uint8_t>(static_cast<std::uint8_t*>(block.get()), length));
  }
  return block;
}

BOOL CAnimatedPicture::DecodeWhole(HGLOBAL block, DWORD length) {
  const ComPtr<IStream> stream = gif::StreamOver(block, FALSE);
  if (!stream) {
    return FALSE;
  }
  m_stillPicture = gif::LoadPicture(stream.get(), length);
  return m_stillPicture ? TRUE : FALSE;
}

BOOL CAnimatedPicture::PrepareCanvas(int width, int height) {
  if (m_hWnd == nullptr) {
    return FALSE;  // GetDC would give the screen's context instead
  }
  SetWindowPos(nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER);
  const CClientDC window(m_hWnd);
  if (window.GetSafeHdc() == nullptr) {
    return FALSE;
  }
  gif::PlaybackStage& stage = *m_stage;
  if (!stage.m_canvas.Create(window, width, height)) {
    return FALSE;
  }
  stage.m_canvasSize = SIZE{width, height};
  stage.m_backColor = ::GetSysColor(COLOR_BTNFACE);
  // The first fill is the menu colour, not the background colour that disposal uses.
  const RECT all{0, 0, width, height};
  ::FillRect(stage.m_canvas.Dc(), &all, reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_MENU + 1)));
  m_canvasReady = TRUE;
  return TRUE;
}

BOOL CAnimatedPicture::Draw() {
  if (!m_canvasReady) {
    return FALSE;
  }
  gif::PlaybackStage& stage = *m_stage;
  if (m_parsedAsGif && stage.m_frames.size() > 1) {
    if (m_thread) {
      if (::WaitForSingleObject(m_thread.get(), 0) != WAIT_OBJECT_0) {
        return TRUE;  // still playing
      }
      // The thread ended by itself (its wait failed): a finished thread is not playing.
      m_thread.reset();
    }
    if (!stage.m_stopEvent) {
      return FALSE;  // without the event no frame could be timed or stopped
    }
    stage.SetWindow(m_hWnd);
    // Suspended, so that m_thread is set before the thread runs.
    auto shared = std::make_unique<std::shared_ptr<gif::PlaybackStage>>(m_stage);
    const auto handle =
        ::_beginthreadex(nullptr, 0, &gif::PlaybackStage::PlaybackThreadProc, shared.get(), CREATE_SUSPENDED, nullptr);
    if (handle == 0) {
      return FALSE;
    }
    shared.release();  // the thread's own now
    m_thread = KernelHandle(reinterpret_cast<HANDLE>(handle));
    ::ResumeThread(m_thread.get());
    return TRUE;
  }
  if (!m_stillPicture) {
    return FALSE;
  }
  const HRESULT rendered =
      gif::RenderWhole(m_stillPicture.get(), stage.m_canvas.Dc(), 0, 0, stage.m_canvasSize.cx, stage.m_canvasSize.cy);
  if (rendered != S_OK) {
    return FALSE;
  }
  Invalidate(FALSE);
  return TRUE;
}

void CAnimatedPicture::StopPlayback() {
  gif::PlaybackStage& stage = *m_stage;
  stage.m_stopRequested.store(true);
  ::SetEvent(stage.m_stopEvent.get());
  if (m_thread) {
    if (::WaitForSingleObject(m_thread.get(), kStopWaitMs) != WAIT_OBJECT_0) {
      AbandonPlayback();
    }
    m_thread.reset();
  }
  ::ResetEvent(m_stage->m_stopEvent.get());
  m_stage->m_stopRequested.store(false);
}

void CAnimatedPicture::AbandonPlayback() {
  // The old stage keeps its stop flag and event set, so the thread ends at its next check,
  // and it forgets the window, so the thread never invalidates it again.
  m_stage->SetWindow(nullptr);
  m_stage = std::make_shared<gif::PlaybackStage>();
  m_canvasReady = FALSE;
}

void CAnimatedPicture::ResetPicture() {
  StopPlayback();
  m_stillPicture.reset();
  gif::PlaybackStage& stage = *m_stage;
  stage.m_frames.clear();  // releases every frame's picture; the storage stays
  stage.m_canvas.Destroy();
  stage.m_save.Destroy();
  stage.m_frameIndex = 0;
  stage.m_backColor = RGB(255, 255, 255);
  m_walk = gif::GifWalk();
  m_canvasReady = FALSE;
  m_parsedAsGif = FALSE;
}

void CAnimatedPicture::OnPaint() {
  CPaintDC dc(m_hWnd);
  if (m_canvasReady) {
    m_stage->PaintTo(dc);
  }
}

void CAnimatedPicture::OnDestroy() {
  StopPlayback();
  m_stage->SetWindow(nullptr);
  CStatic::OnDestroy();
}
