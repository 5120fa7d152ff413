// The colour label with real windows: what it paints is read back as pixels and compared with
// reference drawings made by hand from the same font, text and layout rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ColorLabel.h"
#include "Handles.h"
#include "SkinDialog.h"
#include "Support.h"
#include "resource.h"

namespace {

using skintest::Capture;
using skintest::PumpFor;
using skintest::PumpUntil;

constexpr COLORREF kBack = RGB(0x30, 0x70, 0x50);  // the parent's skin
constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kWhite = RGB(255, 255, 255);

// The using-declarations make these inherited members public, so that tests can read the label's
// state directly.
class CProbeLabel : public CColorLabel {
 public:
  using CColorLabel::m_faceBrush;
  using CColorLabel::m_flashPhase;
  using CColorLabel::m_logFont;
};

// The fields are copied out of the NMHDR, which belongs to the sender and need not outlive the
// notification.
struct Click {
  UINT_PTR id;
  HWND from;
  UINT code;
};

// A skinned dialog of one flat colour with the labels bound to its statics.
class CLabelHost : public CSkinDialog {
 public:
  CProbeLabel plain, centerImage, noWrap, notify, silent, opaque;
  std::vector<Click> clicks;
  // Counts button presses that reach the dialog itself, which tells whether a label let a click
  // through.
  int surfacePresses = 0;

  BOOL Open() {
    if (!Create(IDD_LABELS)) return FALSE;
    // The window has to exist by now, as the skin is made to the size of its client area.
    CRect client;
    GetClientRect(&client);
    CBitmap skin;
    skin.Attach(skintest::CreateDib(client.Width(), client.Height(), 24, [](int, int) { return kBack; }));
    return SetBitmap(skin);
  }
  DECLARE_MESSAGE_MAP()

 protected:
  void DoDataExchange(CDataExchange* exchange) override {
    DDX_Control(exchange, IDC_LBL_PLAIN, plain);
    DDX_Control(exchange, IDC_LBL_CENTERIMAGE, centerImage);
    DDX_Control(exchange, IDC_LBL_NOWRAP, noWrap);
    DDX_Control(exchange, IDC_LBL_NOTIFY, notify);
    DDX_Control(exchange, IDC_LBL_SILENT, silent);
    DDX_Control(exchange, IDC_LBL_OPAQUE, opaque);
  }
  void OnLabelClicked(NMHDR* header, LRESULT*) { clicks.push_back({header->idFrom, header->hwndFrom, header->code}); }
  // The press is counted and then handed on, so the dialog still behaves as it does without the
  // counter.
  void OnLButtonDown(UINT flags, CPoint point) {
    ++surfacePresses;
    CSkinDialog::OnLButtonDown(flags, point);
  }
};
BEGIN_MESSAGE_MAP(CLabelHost, CSkinDialog)
  ON_NOTIFY(LN_CLICKED, IDC_LBL_NOTIFY, &CLabelHost::OnLabelClicked)
  ON_NOTIFY(LN_CLICKED, IDC_LBL_SILENT, &CLabelHost::OnLabelClicked)
  ON_WM_LBUTTONDOWN()
END_MESSAGE_MAP()

class ColorLabelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so tests can rely on an open
    // dialog with its labels bound.
    ASSERT_TRUE(host.Open());
    ::SetForegroundWindow(host);
    PumpFor(50);
  }
  // The dialog's font with changes: the font every label starts from.
  LOGFONTW DialogFont() const {
    LOGFONTW font{};
    ::GetObjectW(host.GetFont(), sizeof(font), &font);
    return font;
  }
  // A drawing of the label's size over the parent's colour, with font selected and the
  // background mode transparent.
  static Capture Reference(CWnd& label, const LOGFONTW& logFont, COLORREF background,
                           const std::function<void(HDC, RECT)>& draw) {
    CRect client;
    label.GetClientRect(&client);
    return skintest::Render(client.Width(), client.Height(), background, [&](HDC dc) {
      const GdiHandle<HFONT> font(::CreateFontIndirectW(&logFont));
      // Declared after the font and therefore destroyed before it: a font should not be deleted
      // while it is still selected into a device context.
      const CSelectObject select(dc, font.get());
      ::SetBkMode(dc, TRANSPARENT);
      draw(dc, RECT{0, 0, client.Width(), client.Height()});
    });
  }
  // Shows only this label, at the given place: a transparent label shows whatever lies beneath.
  CProbeLabel& Only(CProbeLabel& label, int x, int y, int width, int height) {
    for (CProbeLabel* other :
         {&host.plain, &host.centerImage, &host.noWrap, &host.notify, &host.silent, &host.opaque}) {
      if (other != &label) other->ShowWindow(SW_HIDE);
    }
    label.MoveWindow(x, y, width, height);
    return label;
  }
  // This drives the real cursor and button, so the label must be visible and uncovered at (3, 3).
  // Messages are pumped between the steps so that the move, the press and the release are handled
  // one after the other.
  void ClickOn(CWnd& label) {
    skintest::MoveCursor(skintest::ScreenPoint(label, 3, 3));
    PumpFor(60);
    skintest::LeftDown();
    PumpFor(60);
    skintest::LeftUp();
    PumpFor(150);
  }

  CLabelHost host;
};

TEST_F(ColorLabelTest, BoldRedThirteenPointTextOverTheParentsBackground) {
  // Font heights depend on the screen's resolution: at 96 dots per inch, 13 points are 13 * 96 /
  // 72 = 17.33, giving -17. At any other resolution the figures below do not hold.
  ASSERT_EQ(::GetDeviceCaps(CClientDC(nullptr), LOGPIXELSY), 96);
  Only(host.plain, 10, 10, 130, 70);
  host.plain.SetFontSize(13).SetFontBold(TRUE).SetTextColor(kRed);
  EXPECT_EQ(host.plain.m_logFont.lfHeight, -17);
  EXPECT_EQ(host.plain.m_logFont.lfWeight, FW_BOLD);

  LOGFONTW font = DialogFont();
  font.lfHeight = -17;
  // SetFontSize sets the width to zero as well, which lets GDI choose it to suit the height; the
  // reference font has to match.
  font.lfWidth = 0;
  font.lfWeight = FW_BOLD;
  const Capture expected = Reference(host.plain, font, kBack, [](HDC dc, RECT r) {
    ::SetTextColor(dc, kRed);
    ::DrawTextW(dc, L"Port lines wrap at word boundaries", -1, &r, DT_LEFT | DT_WORDBREAK);
  });
  const Capture shown = skintest::CaptureClient(host.plain);
  EXPECT_EQ(skintest::FirstDifference(shown, expected), "");
  // A label and a reference that were both blank would compare equal, so these counts require red
  // pixels in the first line and in the lines below it.
  EXPECT_GT(shown.Count(kRed, RECT{0, 0, 130, 20}), 40) << "first line";
  EXPECT_GT(shown.Count(kRed, RECT{0, 21, 130, 70}), 40) << "wrapped lines";
  EXPECT_GT(shown.Count(kBack), shown.width * shown.height / 2) << "the parent shows around the glyphs";
}

TEST_F(ColorLabelTest, FontSizeGivesScreenHeightsAndKeepsTheRest) {
  ASSERT_EQ(::GetDeviceCaps(CClientDC(nullptr), LOGPIXELSY), 96);
  const LOGFONTW before = host.plain.m_logFont;
  struct Case {
    int points;
    // Heights are rounded to the nearest pixel: 11 points are 14.67 and give -15, 8 points are
    // 10.67 and give -11. Cutting off the fraction would give -14 and -10.
    LONG height;
  } cases[] = {{13, -17}, {11, -15}, {8, -11}, {36, -48}};
  for (const Case& c : cases) {
    host.plain.SetFontSize(c.points);
    EXPECT_EQ(host.plain.m_logFont.lfHeight, c.height) << c.points;
    EXPECT_EQ(host.plain.m_logFont.lfWidth, 0);
  }
  EXPECT_EQ(host.plain.m_logFont.lfWeight, before.lfWeight);
  EXPECT_EQ(host.plain.m_logFont.lfCharSet, before.lfCharSet);
  EXPECT_STREQ(host.plain.m_logFont.lfFaceName, before.lfFaceName);
}

TEST_F(ColorLabelTest, FontFaceTooLongIsRefused) {
  host.plain.SetFontFace(L"Tahoma", ANSI_CHARSET);
  EXPECT_STREQ(host.plain.m_logFont.lfFaceName, L"Tahoma");
  EXPECT_EQ(host.plain.m_logFont.lfCharSet, ANSI_CHARSET);
  // LOGFONT holds 31 characters and a terminator, and this name is longer. The refused call must
  // change nothing, so the character set passed with it is not taken over either.
  host.plain.SetFontFace(L"A face name of thirty-two letters", DEFAULT_CHARSET);
  EXPECT_STREQ(host.plain.m_logFont.lfFaceName, L"Tahoma");
  EXPECT_EQ(host.plain.m_logFont.lfCharSet, ANSI_CHARSET);
}

TEST_F(ColorLabelTest, OpaqueLabelWithoutBackgroundFillsPureRed) {
  Only(host.opaque, 10, 100, 120, 20);
  host.opaque.SetTransparent(FALSE);
  // The extended style is set even though the label now fills its background, so it cannot be used
  // to tell whether a label is transparent.
  EXPECT_TRUE(host.opaque.GetExStyle() & WS_EX_TRANSPARENT);
  const Capture shown = skintest::CaptureClient(host.opaque);
  // The count covers the whole client area, so a single pixel of text or border would fail it.
  EXPECT_EQ(shown.Count(kRed), 120 * 20);
  // And back to transparent: the parent shows again; the extended style stays.
  host.opaque.SetTransparent(TRUE);
  EXPECT_EQ(skintest::CaptureClient(host.opaque).Count(kBack), 120 * 20);
  EXPECT_TRUE(host.opaque.GetExStyle() & WS_EX_TRANSPARENT);
}

// The colour of each band, checking that the band is one colour edge to edge.
std::vector<COLORREF> ColumnBands(const Capture& c, int bandWidth) {
  std::vector<COLORREF> bands;
  for (int left = 0; left < c.width; left += bandWidth) {
    const COLORREF color = c.At(left, 0);
    EXPECT_EQ(c.Count(color, RECT{left, 0, left + bandWidth, c.height}), bandWidth * c.height) << "band at " << left;
    bands.push_back(color);
  }
  return bands;
}

TEST_F(ColorLabelTest, GradientsPaintTheirBands) {
  // A height of 20 gives 20 bands, and 300 / 20 makes each 15 pixels wide, the width passed to
  // ColumnBands.
  Only(host.opaque, 10, 100, 300, 20);
  host.opaque.SetTransparent(FALSE).SetBackground(RGB(255, 0, 0), RGB(0, 0, 255), LabelFill::HorizontalGradient);
  const std::vector<COLORREF> across = ColumnBands(skintest::CaptureClient(host.opaque), 15);
  ASSERT_EQ(across.size(), 20u);
  EXPECT_EQ(across[0], 0x0000FFu);
  EXPECT_EQ(across[1], 0x0C00F2u);
  EXPECT_EQ(across[19], 0xF2000Cu);
  // The step of 3264 / 256 = 12.75 moves red and blue by 12 or 13 from band to band, so neighbours
  // must differ. Equal ones would mean that two bands were painted as one.
  for (size_t i = 1; i < across.size(); ++i) EXPECT_NE(across[i], across[i - 1]) << i;

  host.opaque.MoveWindow(10, 10, 40, 120);
  host.opaque.SetBackground(RGB(0, 0, 0), RGB(255, 255, 255), LabelFill::VerticalGradient);
  const Capture down = skintest::CaptureClient(host.opaque);
  for (int y = 0; y < 120; ++y) EXPECT_EQ(down.Count(down.At(0, y), RECT{0, y, 40, y + 1}), 40) << "row " << y;
  EXPECT_EQ(down.At(0, 0), 0x000000u);
  // Band i of 100 from black to white: i * (255 * 256 / 100) / 256 in each component.
  EXPECT_EQ(down.At(0, 1), 0x020202u);
  // 50 * 652 = 32600, and 32600 / 256 = 127.3, or 0x7F. Row 98 is 98 * 652 / 256 = 249.6, or 0xF9.
  EXPECT_EQ(down.At(0, 50), 0x7F7F7Fu);
  EXPECT_EQ(down.At(0, 98), 0xF9F9F9u);
  EXPECT_EQ(down.Count(0xFCFCFC, RECT{0, 99, 40, 120}), 40 * 21) << "the last band takes the rest";

  // A transparent label fills nothing, gradient or not.
  host.opaque.SetTransparent(TRUE);
  EXPECT_EQ(skintest::CaptureClient(host.opaque).Count(kBack), 40 * 120);
}

TEST_F(ColorLabelTest, FlashingTextFollowsTheTimer) {
  Only(host.opaque, 10, 100, 200, 24);
  host.opaque.SetTransparent(FALSE).SetBackground(RGB(0, 0, 255), 0, LabelFill::Solid).SetText(L"Flash");
  EXPECT_GT(skintest::CaptureClient(host.opaque).Count(kWhite), 10) << "steady text";

  host.opaque.SetTextFlashing(TRUE);
  host.opaque.Invalidate(TRUE);
  // Over a solid background the off phase draws no text at all, so blue fills every pixel.
  EXPECT_EQ(skintest::CaptureClient(host.opaque).Count(RGB(0, 0, 255)), 200 * 24) << "starts in the off phase";
  const DWORD start = ::GetTickCount();
  // The phase changes while messages are pumped, so the test waits for the change itself and gives
  // up after three seconds.
  ASSERT_TRUE(PumpUntil([&] { return host.opaque.m_flashPhase != FALSE; }, 3000));
  const DWORD firstTick = ::GetTickCount();
  EXPECT_GT(skintest::CaptureClient(host.opaque).Count(kWhite), 10) << "on phase";
  ASSERT_TRUE(PumpUntil([&] { return host.opaque.m_flashPhase == FALSE; }, 3000));
  EXPECT_EQ(skintest::CaptureClient(host.opaque).Count(kWhite), 0) << "off phase";
  // Only a lower bound is checked for each half, since a busy machine may deliver timer messages
  // late. The unsigned subtraction stays right even if the tick count wraps around between the two
  // readings.
  EXPECT_GE(firstTick - start, 400u);
  EXPECT_GE(::GetTickCount() - firstTick, 400u);

  host.opaque.SetTextFlashing(FALSE);
  host.opaque.Invalidate(TRUE);
  EXPECT_GT(skintest::CaptureClient(host.opaque).Count(kWhite), 10) << "steady again";
  // Long enough for a timer that was still running to turn the phase on again.
  PumpFor(700);
  EXPECT_EQ(host.opaque.m_flashPhase, FALSE) << "the timer stopped";
}

TEST_F(ColorLabelTest, FlashingOverAGradientHasBlackTextInTheOffPhase) {
  Only(host.opaque, 10, 100, 200, 24);
  // Both ends are white, so the gradient is one flat colour and any other pixel must come from the
  // text.
  host.opaque.SetTransparent(FALSE).SetBackground(kWhite, kWhite, LabelFill::HorizontalGradient).SetText(L"Flash");
  EXPECT_EQ(skintest::CaptureClient(host.opaque).Count(kWhite), 200 * 24) << "white text on white";
  host.opaque.SetTextFlashing(TRUE);
  host.opaque.Invalidate(TRUE);
  // Unlike over a solid fill, the off phase here still draws the text, in black.
  EXPECT_GT(skintest::CaptureClient(host.opaque).Count(RGB(0, 0, 0)), 10);
}

TEST_F(ColorLabelTest, TextFormatFollowsTheStyle) {
  struct Case {
    // The line break in the second text for centerImage switches off single-line centring: the
    // lines stay centred across but start at the top.
    CProbeLabel* label;
    const wchar_t* text;
    UINT format;
  } cases[] = {
      {&host.plain, L"Port lines wrap at word boundaries", DT_LEFT | DT_WORDBREAK},
      {&host.centerImage, L"Mid", DT_CENTER | DT_VCENTER | DT_SINGLELINE},
      {&host.centerImage, L"Two\r\nlines", DT_CENTER},
      {&host.noWrap, L"A long line that does not wrap", DT_LEFT},
  };
  for (const Case& c : cases) {
    // Earlier rounds hid this label through Only, so it has to be shown again before it is
    // captured.
    Only(*c.label, 10, 10, 110, 50).ShowWindow(SW_SHOW);
    c.label->SetTextColor(kWhite).SetText(c.text);
    const Capture expected = Reference(*c.label, DialogFont(), kBack, [&](HDC dc, RECT r) {
      ::SetTextColor(dc, kWhite);
      ::DrawTextW(dc, c.text, -1, &r, c.format);
    });
    const Capture shown = skintest::CaptureClient(*c.label);
    EXPECT_EQ(skintest::FirstDifference(shown, expected), "") << c.label->GetDlgCtrlID() << " " << c.format;
    EXPECT_GT(shown.Count(kWhite), 10);
  }
}

TEST_F(ColorLabelTest, ThreeDimensionalTextDrawsAnOffsetCopy) {
  for (int direction : {0, 1, 5}) {
    Only(host.plain, 10, 10, 130, 40);
    host.plain.SetTextColor(kRed).SetText3DColor(RGB(0, 255, 0)).SetText3D(TRUE, direction);
    // Direction 0 moves the copy one pixel up and left; 1 moves it down and right, and 5 shows
    // that other values act like 1. The copy is drawn second, so its green covers the red where
    // the two overlap.
    const int offset = direction == 0 ? -1 : 1;
    const Capture expected = Reference(host.plain, DialogFont(), kBack, [&](HDC dc, RECT r) {
      ::SetTextColor(dc, kRed);
      ::DrawTextW(dc, L"Port lines wrap at word boundaries", -1, &r, DT_LEFT | DT_WORDBREAK);
      ::OffsetRect(&r, offset, offset);
      ::SetTextColor(dc, RGB(0, 255, 0));
      ::DrawTextW(dc, L"Port lines wrap at word boundaries", -1, &r, DT_LEFT | DT_WORDBREAK);
    });
    EXPECT_EQ(skintest::FirstDifference(skintest::CaptureClient(host.plain), expected), "") << direction;
  }
}

TEST_F(ColorLabelTest, RotatedTextRunsUpFromTheCentre) {
  // An odd size has an exact middle pixel: 121 / 2 = 60, the point where the reference starts its
  // text.
  Only(host.plain, 10, 10, 121, 121);
  host.plain.SetText(L"Up").SetTextColor(kWhite).SetTextRotation(90, TRUE);
  // LOGFONT counts angles in tenths of a degree, so 90 degrees become 900.
  EXPECT_EQ(host.plain.m_logFont.lfEscapement, 900);
  EXPECT_EQ(host.plain.m_logFont.lfOrientation, 900);
  LOGFONTW font = DialogFont();
  font.lfEscapement = font.lfOrientation = 900;
  const Capture expected = Reference(host.plain, font, kBack, [](HDC dc, RECT) {
    ::SetTextColor(dc, kWhite);
    ::SetTextAlign(dc, TA_BASELINE);
    ::TextOutW(dc, 60, 60, L"Up", 2);
  });
  const Capture shown = skintest::CaptureClient(host.plain);
  EXPECT_EQ(skintest::FirstDifference(shown, expected), "");
  // Text turned by 90 degrees runs upwards from its starting point with the glyphs to the left of
  // the baseline, so the pixels must lie in this corner and none below the centre.
  EXPECT_GT(shown.Count(kWhite, RECT{45, 30, 61, 61}), 5) << "above the centre, left of it";
  EXPECT_EQ(shown.Count(kWhite, RECT{0, 62, 121, 121}), 0) << "nothing below";
}

TEST_F(ColorLabelTest, ClickNotifiesTheParentOnlyWithNotifyStyle) {
  // The first argument turns on SS_NOTIFY; the second chooses between notifying the parent (TRUE)
  // and opening the text through the shell (FALSE).
  host.notify.SetHyperlink(TRUE, TRUE);
  ClickOn(host.notify);
  ASSERT_EQ(host.clicks.size(), 1u);
  EXPECT_EQ(host.clicks[0].code, 0x8200u);
  EXPECT_EQ(host.clicks[0].id, static_cast<UINT_PTR>(IDC_LBL_NOTIFY));
  EXPECT_EQ(host.clicks[0].from, host.notify.m_hWnd);
  // The label took the press itself; nothing fell through to the dialog.
  EXPECT_EQ(host.surfacePresses, 0);

  // Without SS_NOTIFY the click goes through to the parent, whatever the label would do.
  host.silent.SetHyperlink(FALSE, TRUE);
  // A static control without SS_NOTIFY reports itself transparent to the mouse, so the press lands
  // on the dialog and raises surfacePresses instead of clicks.
  ClickOn(host.silent);
  EXPECT_EQ(host.clicks.size(), 1u);
  EXPECT_EQ(host.surfacePresses, 1);
  host.silent.SetHyperlink(TRUE, TRUE);
  EXPECT_TRUE(host.silent.GetStyle() & SS_NOTIFY);
  ClickOn(host.silent);
  ASSERT_EQ(host.clicks.size(), 2u);
  EXPECT_EQ(host.clicks[1].id, static_cast<UINT_PTR>(IDC_LBL_SILENT));
  EXPECT_EQ(host.surfacePresses, 1);
}

TEST_F(ColorLabelTest, ClickWithoutNotifyingOpensTheTextThroughTheShell) {
  const std::wstring probe = CORVANA_OPEN_PROBE;
  // The probe program creates this file when it runs. One left from an earlier run is deleted
  // first, or the wait below would succeed without anything being opened.
  const std::wstring marker = probe + L".opened";
  ::DeleteFileW(marker.c_str());
  host.notify.SetText(probe.c_str()).SetHyperlink(TRUE, FALSE);
  ClickOn(host.notify);
  // Starting a program through the shell can take seconds, hence the long limit.
  EXPECT_TRUE(PumpUntil([&] { return ::GetFileAttributesW(marker.c_str()) != INVALID_FILE_ATTRIBUTES; }, 15000));
  EXPECT_TRUE(host.clicks.empty());
  ::DeleteFileW(marker.c_str());
}

TEST_F(ColorLabelTest, HyperlinkCursorShowsOverTheLabel) {
  const HCURSOR hand = ::LoadCursorW(nullptr, IDC_HAND);
  host.notify.SetHyperlinkCursor(hand);
  // The cursor shape is chosen when the mouse moves over a window, so each change of cursor is
  // followed by a move to a new point.
  skintest::MoveCursor(skintest::ScreenPoint(host.notify, 2, 2));
  EXPECT_TRUE(PumpUntil([&] { return ::GetCursor() == hand; }));
  host.notify.SetHyperlinkCursor(nullptr);
  skintest::MoveCursor(skintest::ScreenPoint(host.notify, 4, 4));
  // Clearing the link cursor must bring back some other cursor, not leave none at all.
  EXPECT_TRUE(PumpUntil([&] { return ::GetCursor() != hand && ::GetCursor() != nullptr; }));
}

TEST_F(ColorLabelTest, SystemColourChangeRebuildsTheFaceBrush) {
  const int element = COLOR_BTNFACE;
  const COLORREF original = ::GetSysColor(element);
  const COLORREF changed = RGB(1, 2, 3);
  ASSERT_TRUE(::SetSysColors(1, &element, &changed));
  // Sent straight to the label, because Windows sends this message to top-level windows and the
  // label is a child.
  host.plain.SendMessage(WM_SYSCOLORCHANGE);
  LOGBRUSH face{};
  // The brush is read before the old colour is put back, as restoring it announces another colour
  // change. The colour is shared by the whole desktop, so it is restored before the result is
  // checked.
  host.plain.m_faceBrush.GetLogBrush(&face);
  ::SetSysColors(1, &element, &original);
  EXPECT_EQ(face.lbColor, changed);
}

}  // namespace
