// The bitmap-skinned dialog with real windows: its outline read back with GetRegionData, its
// background and static controls read back as pixels, and dragging with real mouse input.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Handles.h"
#include "SkinDialog.h"
#include "Support.h"
#include "resource.h"

namespace {

using skintest::WindowRegionRects;

class CProbeSkinDialog : public CSkinDialog {
 public:
  using CSkinDialog::m_bitmap;
  using CSkinDialog::m_hasBitmap;
  using CSkinDialog::m_ownsBitmap;
};

constexpr COLORREF kKey = RGB(255, 0, 0);
constexpr COLORREF kSkin = RGB(0x33, 0x66, 0x99);

// Creates the test dialog and gives it a skin of one colour covering its client area.
void CreateWithPlainSkin(CProbeSkinDialog& dialog) {
  ASSERT_TRUE(dialog.Create(IDD_SKIN));
  CRect client;
  dialog.GetClientRect(&client);
  CBitmap skin;
  skin.Attach(skintest::CreateDib(client.Width(), client.Height(), 24, [](int, int) { return kSkin; }));
  ASSERT_TRUE(dialog.SetBitmap(skin));
}

// '.' a skin colour, 'K' the key colour, 'r'/'g'/'b' the key one bit off in red, green, blue.
COLORREF PictureColor(char c) {
  switch (c) {
    case 'K': return kKey;
    case 'r': return RGB(254, 0, 0);
    case 'g': return RGB(255, 1, 0);
    case 'b': return RGB(255, 0, 1);
    default: return kSkin;
  }
}

CBitmap MakePicture(const std::vector<std::string>& rows, int bits = 24) {
  CBitmap bitmap;
  bitmap.Attach(skintest::CreateDib(
      static_cast<int>(rows[0].size()), static_cast<int>(rows.size()), bits,
      [&](int x, int y) { return PictureColor(rows[static_cast<size_t>(y)][static_cast<size_t>(x)]); }));
  return bitmap;
}

void Resize(CWnd& window, int width, int height) {
  window.SetWindowPos(nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

class SkinDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_BAR_CLASSES | ICC_STANDARD_CLASSES};
    ::InitCommonControlsEx(&controls);
  }
};

// ---- outline ------------------------------------------------------------------------------

struct OutlineCase {
  const char* name;
  std::vector<std::string> picture;
  SIZE client;
  // As GetRegionData lists a region: bands top to bottom, rows with equal runs merged.
  std::vector<RECT> expected;
};

TEST_F(SkinDialogTest, OutlineKeepsEveryNonKeyPixelOfTheScanArea) {
  const OutlineCase cases[] = {
      {"no key pixels", {"....", "....", "...."}, {4, 3}, {{0, 0, 4, 3}}},
      {"only key pixels", {"KKKK", "KKKK"}, {4, 2}, {}},
      {"leading and trailing key pixels",
       {"KK..K", ".KKK.", "K...."},
       {5, 3},
       {{2, 0, 4, 1}, {0, 1, 1, 2}, {4, 1, 5, 2}, {1, 2, 5, 3}}},
      {"adjacent key pixels", {"..KK..", "..KK.."}, {6, 2}, {{0, 0, 2, 2}, {4, 0, 6, 2}}},
      {"one bit off the key colour", {"KrK", "KgK", "KbK"}, {3, 3}, {{1, 0, 2, 3}}},
      {"bitmap larger than the client area",
       {"..K.KK", "......", "KKKKKK", "......"},
       {4, 2},
       {{0, 0, 2, 1}, {3, 0, 4, 1}, {0, 1, 4, 2}}},
      {"bitmap smaller than the client area", {"...", ".K."}, {5, 4}, {{0, 0, 3, 1}, {0, 1, 1, 2}, {2, 1, 3, 2}}},
  };
  for (const OutlineCase& c : cases) {
    CProbeSkinDialog dialog;
    ASSERT_TRUE(dialog.Create(IDD_BARE));
    Resize(dialog, c.client.cx, c.client.cy);
    dialog.EnableClipping(TRUE);
    dialog.SetKeyColor(kKey);
    const CBitmap picture = MakePicture(c.picture);
    ASSERT_TRUE(dialog.SetBitmap(picture)) << c.name;
    bool hasRegion = false;
    EXPECT_EQ(WindowRegionRects(dialog, &hasRegion), c.expected) << c.name;
    EXPECT_TRUE(hasRegion) << c.name;
  }
}

TEST_F(SkinDialogTest, WithoutClippingTheOutlineIsTheWindowRectangle) {
  CProbeSkinDialog dialog;
  ASSERT_TRUE(dialog.Create(IDD_BARE));
  Resize(dialog, 7, 5);
  dialog.SetKeyColor(kKey);
  ASSERT_TRUE(dialog.SetBitmap(MakePicture({"K.K", "KKK"})));
  EXPECT_EQ(WindowRegionRects(dialog), (std::vector<RECT>{{0, 0, 7, 5}}));
}

TEST_F(SkinDialogTest, KeyColourAndClippingCountFromTheNextRebuild) {
  CProbeSkinDialog dialog;
  ASSERT_TRUE(dialog.Create(IDD_BARE));
  Resize(dialog, 3, 2);
  dialog.EnableClipping(TRUE);
  // No key colour yet: nothing is cut.
  ASSERT_TRUE(dialog.SetBitmap(MakePicture({"K..", "..b"})));
  EXPECT_EQ(WindowRegionRects(dialog), (std::vector<RECT>{{0, 0, 3, 2}}));

  dialog.SetKeyColor(kKey);
  EXPECT_EQ(WindowRegionRects(dialog), (std::vector<RECT>{{0, 0, 3, 2}})) << "stored only";
  dialog.RebuildRegion();
  const std::vector<RECT> keyedRed{{1, 0, 3, 1}, {0, 1, 3, 2}};
  EXPECT_EQ(WindowRegionRects(dialog), keyedRed);

  dialog.SetKeyColor(RGB(255, 0, 1));
  dialog.EnableClipping(FALSE);
  EXPECT_EQ(WindowRegionRects(dialog), keyedRed) << "stored only";
  dialog.EnableClipping(TRUE);
  dialog.RebuildRegion();
  EXPECT_EQ(WindowRegionRects(dialog), (std::vector<RECT>{{0, 0, 3, 1}, {0, 1, 2, 2}}));
}

TEST_F(SkinDialogTest, FailedSetBitmapErasesByDefaultButKeepsTheOutline) {
  CProbeSkinDialog dialog;
  ASSERT_TRUE(dialog.Create(IDD_SKIN));
  Resize(dialog, 60, 40);
  dialog.EnableClipping(TRUE);
  dialog.SetKeyColor(kKey);
  // The right half of the top rows is key: cut.
  std::vector<std::string> rows(40, std::string(60, '.'));
  for (int y = 0; y < 4; ++y) rows[static_cast<size_t>(y)].replace(30, 30, 30, 'K');
  ASSERT_TRUE(dialog.SetBitmap(MakePicture(rows)));
  const std::vector<RECT> outline = WindowRegionRects(dialog);
  ASSERT_EQ(outline, (std::vector<RECT>{{0, 0, 30, 4}, {0, 4, 60, 40}}));
  EXPECT_EQ(skintest::CaptureClient(dialog).At(50, 20), kSkin);

  EXPECT_FALSE(dialog.SetBitmap((skintest::TempFolder() + L"missing.bmp").c_str()));
  EXPECT_FALSE(dialog.m_hasBitmap);
  EXPECT_FALSE(dialog.m_ownsBitmap);
  EXPECT_EQ(dialog.m_bitmap, nullptr);
  EXPECT_EQ(WindowRegionRects(dialog), outline);
  dialog.Invalidate(TRUE);
  EXPECT_EQ(skintest::CaptureClient(dialog).At(50, 20), ::GetSysColor(COLOR_BTNFACE)) << "default erasing";

  // Nothing to cut by: an explicit rebuild gives the plain window rectangle.
  dialog.RebuildRegion();
  EXPECT_EQ(WindowRegionRects(dialog), (std::vector<RECT>{{0, 0, 60, 40}}));
}

TEST_F(SkinDialogTest, BadSkinFilesFailWithoutChangingTheOutline) {
  const std::wstring folder = skintest::TempFolder();
  skintest::WriteBmp(folder + L"good.bmp", 8, 8, 24, [](int, int) { return kSkin; });
  const std::string good = skintest::ReadBytes(folder + L"good.bmp");
  skintest::WriteBytes(folder + L"empty.bmp", "");
  skintest::WriteBytes(folder + L"header-only.bmp", good.substr(0, 54));
  skintest::WriteBytes(folder + L"cut.bmp", good.substr(0, 20));
  skintest::WriteBytes(folder + L"text.bmp", "This is not a bitmap at all, just some text.\r\n");
  skintest::WriteBytes(folder + L"gif.bmp", std::string("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 13));
  // The system's loader would read far past the end of this one.
  skintest::WriteBytes(folder + L"half-main.bmp", skintest::ReadBytes(CORVANA_MAIN_BMP).substr(0, 300000));
  const wchar_t* bad[] = {L"missing.bmp", L"empty.bmp", L"header-only.bmp", L"cut.bmp",
                          L"text.bmp",    L"gif.bmp",   L"half-main.bmp"};
  for (const wchar_t* name : bad) {
    CProbeSkinDialog dialog;
    ASSERT_TRUE(dialog.Create(IDD_BARE));
    Resize(dialog, 4, 2);
    dialog.EnableClipping(TRUE);
    dialog.SetKeyColor(kKey);
    ASSERT_TRUE(dialog.SetBitmap(MakePicture({"K...", "...K"})));
    const std::vector<RECT> outline = WindowRegionRects(dialog);
    EXPECT_FALSE(dialog.SetBitmap((folder + name).c_str())) << name;
    EXPECT_FALSE(dialog.m_hasBitmap);
    EXPECT_EQ(WindowRegionRects(dialog), outline);
  }
}

// The rule's own steps: one GetPixel per pixel, one region merge per run.
using Region = GdiHandle<HRGN>;

Region PixelByPixelOutline(HBITMAP bitmap, int clientWidth, int clientHeight, COLORREF key) {
  BITMAP info{};
  ::GetObjectW(bitmap, sizeof(info), &info);
  const MemoryDcHandle memory(::CreateCompatibleDC(nullptr));
  const CSelectObject select(memory.get(), bitmap);
  Region outline(::CreateRectRgn(0, 0, 0, 0));
  const int w = std::min<int>(info.bmWidth, clientWidth);
  const int h = std::min<int>(info.bmHeight, clientHeight);
  auto add = [&](int left, int y, int right) {
    const Region run(::CreateRectRgn(left, y, right, y + 1));
    ::CombineRgn(outline.get(), outline.get(), run.get(), RGN_OR);
  };
  for (int y = 0; y < h; ++y) {
    int start = 0;
    for (int x = 0; x < w; ++x) {
      if (::GetPixel(memory.get(), x, y) != key) continue;
      if (x > start) add(start, y, x);
      start = x + 1;
    }
    if (start != w) add(start, y, w);
  }
  return outline;
}

bool WindowRegionEquals(HWND window, HRGN expected) {
  const Region actual(::CreateRectRgn(0, 0, 0, 0));
  return ::GetWindowRgn(window, actual.get()) != ERROR && ::EqualRgn(actual.get(), expected);
}

TEST_F(SkinDialogTest, OutlineEqualsThePixelByPixelRuleForEveryBitmapDepth) {
  // Rings and stripes of the key colour, and colours near it.
  const COLORREF palette[] = {kKey, RGB(0, 0, 0), RGB(248, 0, 0), RGB(255, 8, 0), RGB(0x30, 0x60, 0x90)};
  auto pattern = [&](int x, int y) {
    const int ring = ((x - 37) * (x - 37) + (y - 29) * (y - 29)) / 97;
    return palette[(ring + (x / 7 == 3) + (y % 11 == 0) * 2) % 5];
  };
  auto twoColours = [](int x, int y) { return ((x * 3 + y * 5) % 7 < 3) ? kKey : RGB(255, 255, 255); };
  struct Depth {
    int bits;
    bool twoColoursOnly;
  } depths[] = {{1, true}, {4, false}, {8, false}, {16, false}, {24, false}, {32, false}};
  for (const Depth& depth : depths) {
    CProbeSkinDialog dialog;
    ASSERT_TRUE(dialog.Create(IDD_BARE));
    Resize(dialog, 70, 50);
    dialog.EnableClipping(TRUE);
    dialog.SetKeyColor(kKey);
    CBitmap source;
    source.Attach(skintest::CreateDib(
        80, 45, depth.bits,
        depth.twoColoursOnly ? skintest::PixelFunction(twoColours) : skintest::PixelFunction(pattern)));
    ASSERT_TRUE(dialog.SetBitmap(source)) << depth.bits;
    const Region expected = PixelByPixelOutline(*dialog.m_bitmap, 70, 50, kKey);
    EXPECT_TRUE(WindowRegionEquals(dialog, expected.get())) << depth.bits << " bits per pixel";
    EXPECT_GT(skintest::RegionRects(expected.get()).size(), 20u) << "the pattern cuts something";
  }
}

TEST_F(SkinDialogTest, ScannerSkinFollowsTheNonRedPixelsOfMainBmp) {
  CProbeSkinDialog dialog;
  ASSERT_TRUE(dialog.Create(IDD_BARE));
  Resize(dialog, 450, 500);
  // The results window's order of calls.
  ASSERT_TRUE(dialog.SetBitmap(CORVANA_MAIN_BMP));
  dialog.EnableClipping(TRUE);
  dialog.RebuildRegion();
  EXPECT_EQ(WindowRegionRects(dialog), (std::vector<RECT>{{0, 0, 450, 500}})) << "no key colour yet";
  dialog.SetKeyColor(kKey);
  dialog.RebuildRegion();

  const Region expected = PixelByPixelOutline(*dialog.m_bitmap, 450, 500, kKey);
  EXPECT_TRUE(WindowRegionEquals(dialog, expected.get()));
  // Rows 496 to 499 are all red; the corners are rounded.
  RECT box{};
  const Region actual(::CreateRectRgn(0, 0, 0, 0));
  ::GetWindowRgn(dialog, actual.get());
  ::GetRgnBox(actual.get(), &box);
  EXPECT_EQ(box, (RECT{0, 0, 450, 496}));
  EXPECT_FALSE(::PtInRegion(actual.get(), 0, 0));
  EXPECT_TRUE(::PtInRegion(actual.get(), 225, 250));
}

TEST_F(SkinDialogTest, WindowWithABorderKeepsItsFrameAndShiftsTheRuns) {
  CProbeSkinDialog dialog;
  ASSERT_TRUE(dialog.Create(IDD_BORDERED));
  Resize(dialog, 20, 12);
  CPoint origin(0, 0);
  dialog.ClientToScreen(&origin);
  CRect window;
  dialog.GetWindowRect(&window);
  ASSERT_EQ(origin.x - window.left, 1);
  ASSERT_EQ(origin.y - window.top, 1);
  dialog.EnableClipping(TRUE);
  dialog.SetKeyColor(kKey);
  ASSERT_TRUE(dialog.SetBitmap(MakePicture({".K.", "..."})));
  EXPECT_EQ(WindowRegionRects(dialog), (std::vector<RECT>{{0, 0, 20, 1},
                                                          {0, 1, 2, 2},
                                                          {3, 1, 4, 2},
                                                          {19, 1, 20, 2},
                                                          {0, 2, 4, 3},
                                                          {19, 2, 20, 3},
                                                          {0, 3, 1, 11},
                                                          {19, 3, 20, 11},
                                                          {0, 11, 20, 12}}));
}

// ---- background ---------------------------------------------------------------------------

TEST_F(SkinDialogTest, PaintsTheBitmapsTopLeftPartUnstretched) {
  CProbeSkinDialog dialog;
  ASSERT_TRUE(dialog.Create(IDD_BARE));
  Resize(dialog, 50, 30);
  dialog.ShowWindow(SW_SHOWNA);
  auto pattern = [](int x, int y) { return RGB(x * 3, y * 5, 0x80); };
  CBitmap picture;
  picture.Attach(skintest::CreateDib(80, 60, 24, pattern));
  ASSERT_TRUE(dialog.SetBitmap(picture));
  dialog.Invalidate(TRUE);
  const skintest::Capture shown = skintest::CaptureClient(dialog);
  const skintest::Capture expected = skintest::Render(50, 30, 0, [&](HDC dc) {
    for (int y = 0; y < 30; ++y) {
      for (int x = 0; x < 50; ++x) ::SetPixel(dc, x, y, pattern(x, y));
    }
  });
  EXPECT_EQ(skintest::FirstDifference(shown, expected), "");
}

// ---- static controls ----------------------------------------------------------------------

struct ColourAnswer {
  HBRUSH brush;
  int backgroundMode;
};

ColourAnswer AskColour(CWnd& dialog, UINT message, int controlId) {
  const MemoryDcHandle dc(::CreateCompatibleDC(nullptr));
  ::SetBkMode(dc.get(), OPAQUE);
  const auto brush = reinterpret_cast<HBRUSH>(dialog.SendMessage(
      message, reinterpret_cast<WPARAM>(dc.get()), reinterpret_cast<LPARAM>(::GetDlgItem(dialog, controlId))));
  return ColourAnswer{brush, ::GetBkMode(dc.get())};
}

TEST_F(SkinDialogTest, StaticsGetTheHollowBrushTrackbarsAndButtonsDoNot) {
  CProbeSkinDialog dialog;
  ASSERT_TRUE(dialog.Create(IDD_SKIN));
  const auto hollow = static_cast<HBRUSH>(::GetStockObject(NULL_BRUSH));
  struct Case {
    UINT message;
    int id;
    bool transparent;
  } cases[] = {
      {WM_CTLCOLORSTATIC, IDC_STATIC_TEXT, true},
      {WM_CTLCOLORSTATIC, IDC_CHECK, true},
      {WM_CTLCOLORSTATIC, IDC_TRACKBAR, false},
      {WM_CTLCOLORBTN, IDC_PUSH, false},
  };
  for (const Case& c : cases) {
    const ColourAnswer answer = AskColour(dialog, c.message, c.id);
    EXPECT_EQ(answer.brush == hollow, c.transparent) << c.id;
    EXPECT_NE(answer.brush, nullptr) << c.id;
    EXPECT_EQ(answer.backgroundMode, c.transparent ? TRANSPARENT : OPAQUE) << c.id;
  }
  dialog.EnableTransparentStatics(FALSE);
  const ColourAnswer off = AskColour(dialog, WM_CTLCOLORSTATIC, IDC_STATIC_TEXT);
  EXPECT_NE(off.brush, hollow);
  EXPECT_EQ(off.backgroundMode, OPAQUE);
}

TEST_F(SkinDialogTest, StaticTextShowsTheSkinAroundItsGlyphs) {
  for (BOOL transparent : {TRUE, FALSE}) {
    CProbeSkinDialog dialog;
    ASSERT_NO_FATAL_FAILURE(CreateWithPlainSkin(dialog));
    dialog.EnableTransparentStatics(transparent);
    ::RedrawWindow(dialog, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    CRect text;
    ::GetWindowRect(::GetDlgItem(dialog, IDC_STATIC_TEXT), &text);
    dialog.ScreenToClient(&text);
    const skintest::Capture shown = skintest::CaptureClient(dialog);
    const int area = text.Width() * text.Height();
    const int skinPixels = shown.Count(kSkin, text);
    const int facePixels = shown.Count(::GetSysColor(COLOR_BTNFACE), text);
    const int glyphPixels = shown.Count(::GetSysColor(COLOR_WINDOWTEXT), text);
    EXPECT_GT(glyphPixels, 20) << transparent;
    if (transparent) {
      EXPECT_EQ(facePixels, 0);
      EXPECT_GT(skinPixels, area / 2);
    } else {
      EXPECT_EQ(skinPixels, 0);
      EXPECT_GT(facePixels, area / 2);
    }
  }
}

// ---- dragging -----------------------------------------------------------------------------

// Presses the left button at from, moves to to in steps and releases, from another thread:
// the system's move loop runs inside this thread's message loop meanwhile.
void DragWithRealInput(POINT from, POINT to) {
  std::atomic<bool> done{false};
  std::thread input([&] {
    skintest::MoveCursor(from);
    ::Sleep(150);
    skintest::LeftDown();
    ::Sleep(250);
    for (int step = 1; step <= 10; ++step) {
      skintest::MoveCursor({from.x + (to.x - from.x) * step / 10, from.y + (to.y - from.y) * step / 10});
      ::Sleep(40);
    }
    ::Sleep(150);
    skintest::LeftUp();
    ::Sleep(250);
    done = true;
  });
  skintest::PumpUntil([&] { return done.load(); }, 10000);
  input.join();
  skintest::PumpFor(100);
}

TEST_F(SkinDialogTest, LeftPressOnTheSurfaceDragsTheWindowOnlyWhenEnabled) {
  for (BOOL drag : {TRUE, FALSE}) {
    CProbeSkinDialog dialog;
    ASSERT_NO_FATAL_FAILURE(CreateWithPlainSkin(dialog));
    dialog.EnableDragAnywhere(drag);
    skintest::PumpFor(100);
    CRect before;
    dialog.GetWindowRect(&before);
    CRect client;
    dialog.GetClientRect(&client);
    // Well below the controls.
    const POINT from = skintest::ScreenPoint(dialog, client.Width() - 40, client.Height() - 30);
    DragWithRealInput(from, {from.x + 60, from.y + 35});
    CRect after;
    dialog.GetWindowRect(&after);
    if (drag) {
      EXPECT_EQ(after.left - before.left, 60);
      EXPECT_EQ(after.top - before.top, 35);
    } else {
      EXPECT_EQ(after, before);
    }
  }
}

TEST_F(SkinDialogTest, PressTakenByAChildControlDoesNotDrag) {
  CProbeSkinDialog dialog;
  ASSERT_TRUE(dialog.Create(IDD_SKIN));
  dialog.EnableDragAnywhere(TRUE);
  skintest::PumpFor(100);
  CRect before;
  dialog.GetWindowRect(&before);
  CRect button;
  ::GetWindowRect(::GetDlgItem(dialog, IDC_PUSH), &button);
  const POINT from{button.left + 5, button.top + 5};
  DragWithRealInput(from, {from.x + 60, from.y + 35});
  CRect after;
  dialog.GetWindowRect(&after);
  EXPECT_EQ(after, before);
}

}  // namespace
