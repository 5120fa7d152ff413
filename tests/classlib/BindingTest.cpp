// Binding objects to windows: the window's procedure chain stays whole whether the object leaves
// from the top of the chain or from under a procedure that was put in later.
#include <gtest/gtest.h>

#include "afxwin.h"

namespace {

constexpr UINT kCounted = WM_APP + 7;

class CCountingWindow : public CWnd {
 public:
  int counted = 0;

 protected:
  LRESULT OnCounted(WPARAM, LPARAM) {
    ++counted;
    return 0;
  }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CCountingWindow, CWnd)
  ON_MESSAGE(kCounted, &CCountingWindow::OnCounted)
END_MESSAGE_MAP()

// A procedure someone else puts on top of ours: it counts and passes everything on.
WNDPROC g_below = nullptr;
int g_seenOnTop = 0;
LRESULT CALLBACK OnTop(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kCounted) ++g_seenOnTop;
  return ::CallWindowProcW(g_below, window, message, wParam, lParam);
}

// A plain window of the system's static class, not bound to anything.
struct PlainWindow {
  HWND handle = ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  WNDPROC classProc = reinterpret_cast<WNDPROC>(::GetWindowLongPtrW(handle, GWLP_WNDPROC));
  ~PlainWindow() {
    if (::IsWindow(handle)) ::DestroyWindow(handle);
  }
};

TEST(BindingTest, UnbindingFromTheTopGivesTheWindowItsOwnProcedureBack) {
  PlainWindow plain;
  ASSERT_NE(plain.handle, nullptr);
  CCountingWindow object;
  ASSERT_TRUE(object.SubclassWindow(plain.handle));
  EXPECT_EQ(CWnd::FromHandlePermanent(plain.handle), &object);
  ::SendMessageW(plain.handle, kCounted, 0, 0);
  EXPECT_EQ(object.counted, 1);

  EXPECT_EQ(object.UnsubclassWindow(), plain.handle);
  EXPECT_EQ(reinterpret_cast<WNDPROC>(::GetWindowLongPtrW(plain.handle, GWLP_WNDPROC)), plain.classProc);
  EXPECT_EQ(CWnd::FromHandlePermanent(plain.handle), nullptr);
  ::SendMessageW(plain.handle, kCounted, 0, 0);
  EXPECT_EQ(object.counted, 1);
  ::SetWindowTextW(plain.handle, L"class");
  wchar_t text[16] = {};
  ::GetWindowTextW(plain.handle, text, 16);
  EXPECT_STREQ(text, L"class");
}

TEST(BindingTest, UnbindingFromUnderAnotherProcedureKeepsTheChainAndAllowsANewObject) {
  PlainWindow plain;
  ASSERT_NE(plain.handle, nullptr);
  CCountingWindow first;
  ASSERT_TRUE(first.SubclassWindow(plain.handle));
  g_seenOnTop = 0;
  g_below =
      reinterpret_cast<WNDPROC>(::SetWindowLongPtrW(plain.handle, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&OnTop)));
  ::SendMessageW(plain.handle, kCounted, 0, 0);
  EXPECT_EQ(g_seenOnTop, 1);
  EXPECT_EQ(first.counted, 1);

  first.UnsubclassWindow();
  EXPECT_EQ(reinterpret_cast<WNDPROC>(::GetWindowLongPtrW(plain.handle, GWLP_WNDPROC)), &OnTop);
  EXPECT_EQ(CWnd::FromHandlePermanent(plain.handle), nullptr);
  ::SendMessageW(plain.handle, kCounted, 0, 0);
  EXPECT_EQ(g_seenOnTop, 2);
  EXPECT_EQ(first.counted, 1);
  ::SetWindowTextW(plain.handle, L"through");
  wchar_t text[16] = {};
  ::GetWindowTextW(plain.handle, text, 16);
  EXPECT_STREQ(text, L"through");

  CCountingWindow second;
  ASSERT_TRUE(second.SubclassWindow(plain.handle));
  EXPECT_EQ(CWnd::FromHandlePermanent(plain.handle), &second);
  ::SendMessageW(plain.handle, kCounted, 0, 0);
  EXPECT_EQ(g_seenOnTop, 3);
  EXPECT_EQ(second.counted, 1);
  EXPECT_EQ(first.counted, 1);

  // Destroyed with its binding under the other procedure: the object lets go of the window.
  ::DestroyWindow(plain.handle);
  EXPECT_EQ(second.m_hWnd, nullptr);
  EXPECT_EQ(CWnd::FromHandlePermanent(plain.handle), nullptr);
}

}  // namespace
