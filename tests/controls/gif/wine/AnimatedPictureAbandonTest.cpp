// A playback thread that is still busy when the stop wait of 5000 ms runs out: the control
// gives it up and starts over empty, and the thread never touches the control or its window
// again. A picture whose Render blocks until released plays the stuck frame.
#include <gtest/gtest.h>

#include <ocidl.h>

#include <atomic>

#include "AnimatedPictureProbe.h"
#include "Handles.h"
#include "PictureWindow.h"
#include "ShippedShape.h"

namespace {

// An IPicture whose Render waits for the test's go-ahead; it counts its own references. COM
// interfaces have no virtual destructor: the object deletes itself in its final Release.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class StuckPicture final : public IPicture {
 public:
  StuckPicture(HANDLE rendering, HANDLE finish, std::atomic<int>& alive)
      : m_rendering(rendering), m_finish(finish), m_alive(alive) {
    ++m_alive;
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IPicture) {
      *out = static_cast<IPicture*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --m_references;
    if (left == 0) {
      --m_alive;
      delete this;
    }
    return left;
  }

  HRESULT STDMETHODCALLTYPE Render(HDC, LONG, LONG, LONG, LONG, OLE_XPOS_HIMETRIC, OLE_YPOS_HIMETRIC,
                                   OLE_XSIZE_HIMETRIC, OLE_YSIZE_HIMETRIC, LPCRECT) override {
    ::SetEvent(m_rendering);
    ::WaitForSingleObject(m_finish, 30000);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Width(OLE_XSIZE_HIMETRIC* width) override {
    *width = 2540;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Height(OLE_YSIZE_HIMETRIC* height) override {
    *height = 2540;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE get_Handle(OLE_HANDLE*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_hPal(OLE_HANDLE*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Type(SHORT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE set_hPal(OLE_HANDLE) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_CurDC(HDC*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SelectPicture(HDC, HDC*, OLE_HANDLE*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_KeepOriginalFormat(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_KeepOriginalFormat(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE PictureChanged() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SaveAsFile(LPSTREAM, BOOL, LONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Attributes(DWORD*) override { return E_NOTIMPL; }

 private:
  ~StuckPicture() = default;

  std::atomic<ULONG> m_references{1};
  HANDLE m_rendering;
  HANDLE m_finish;
  std::atomic<int>& m_alive;
};
#pragma GCC diagnostic pop

TEST(AnimatedPictureAbandon, ThreadStuckPastTheStopWaitIsLeftWithItsFramesAndNeverTouchesTheWindow) {
  const KernelHandle rendering(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  const KernelHandle finish(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  std::atomic<int> alive{0};
  {
    giftest::PictureWindow window;
    CAnimatedPicture& control = window.Control();
    ASSERT_TRUE(window.LoadBytes(giftest::ShippedShapeGif()));
    const int threads = giftest::ThreadCount();
    std::vector<gif::PictureFrame> frames(2);
    for (gif::PictureFrame& frame : frames) {
      *frame.picture.put() = new StuckPicture(rendering.get(), finish.get(), alive);
      frame.width = 180;
      frame.height = 156;
      frame.delay = 70;
    }
    CAnimatedPictureProbe::ReplaceFrames(control, std::move(frames));
    ASSERT_EQ(alive.load(), 2);

    ASSERT_TRUE(control.Draw());
    ASSERT_EQ(::WaitForSingleObject(rendering.get(), 5000), WAIT_OBJECT_0);
    const double start = giftest::NowMs();
    control.StopPlayback();
    const double waited = giftest::NowMs() - start;
    EXPECT_GE(waited, 4900.0);
    EXPECT_LT(waited, 6000.0);
    EXPECT_TRUE(CAnimatedPictureProbe::Empty(control)) << "the control starts over empty";
    EXPECT_FALSE(control.Draw());
    EXPECT_EQ(alive.load(), 2) << "the stuck thread still holds its frames";

    // Let the stuck render finish: the thread must neither invalidate the window nor stay.
    giftest::PumpFor(100);
    int paints = 0;
    const auto countPaint = [&] { ++paints; };
    ::SetEvent(finish.get());
    EXPECT_TRUE(giftest::PumpUntil([&] { return alive.load() == 0; }, 3000, window.Child(), countPaint))
        << "the thread freed its frames";
    EXPECT_TRUE(
        giftest::PumpUntil([&] { return giftest::ThreadCount() == threads; }, 2000, window.Child(), countPaint));
    giftest::PumpUntil({}, 300, window.Child(), countPaint);
    EXPECT_EQ(paints, 0) << "no invalidation after the stop";

    // The control itself works as before.
    ASSERT_TRUE(window.LoadBytes(giftest::ShippedShapeGif()));
    EXPECT_TRUE(control.Draw());
    control.StopPlayback();
  }
}

}  // namespace
