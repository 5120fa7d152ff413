// The skin button with real windows and real mouse and keyboard input; what it shows is read
// back as pixels and compared with the image files it was skinned with.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "SkinButton.h"
#include "Support.h"
#include "resource.h"

namespace {

using skintest::PumpFor;
using skintest::PumpUntil;

// Counts what the tests need to see of a button's inner life.
class CProbeButton : public CSkinButton {
 public:
  using CSkinButton::m_checked;
  using CSkinButton::m_held;
  using CSkinButton::m_hovering;
  using CSkinButton::m_kind;
  int draws = 0;
  int doubleClicks = 0;
  void DrawItem(LPDRAWITEMSTRUCT item) override {
    ++draws;
    CSkinButton::DrawItem(item);
  }
  bool Pushed() const { return (GetState() & BST_PUSHED) != 0; }
  DECLARE_MESSAGE_MAP()

 protected:
  void OnLButtonDblClk(UINT flags, CPoint point) {
    ++doubleClicks;
    CSkinButton::OnLButtonDblClk(flags, point);
  }
};
BEGIN_MESSAGE_MAP(CProbeButton, CSkinButton)
  ON_WM_LBUTTONDBLCLK()
END_MESSAGE_MAP()

// A plain control of the radio group that notes the group's uncheck message.
class CUncheckCounter : public CStatic {
 public:
  int unchecks = 0;
  DECLARE_MESSAGE_MAP()

 protected:
  LRESULT OnSkinUncheck(WPARAM, LPARAM) {
    ++unchecks;
    return 0;
  }
};
BEGIN_MESSAGE_MAP(CUncheckCounter, CStatic)
  ON_MESSAGE(WM_SKIN_UNCHECK, &CUncheckCounter::OnSkinUncheck)
END_MESSAGE_MAP()

struct Notification {
  UINT code;
  int id;
  int checkAtThatMoment;
};

class CButtonHost : public CDialog {
 public:
  CButtonHost() : CDialog(IDD_BUTTONS) {}
  CProbeButton push, check, radio1, radio2, radio3, text;
  CUncheckCounter groupStatic;
  std::vector<Notification> notifications;

  int Clicks(int id) const {
    int count = 0;
    for (const Notification& n : notifications) count += n.code == BN_CLICKED && n.id == id;
    return count;
  }

 protected:
  void DoDataExchange(CDataExchange* exchange) override {
    DDX_Control(exchange, IDC_BTN_PUSH, push);
    DDX_Control(exchange, IDC_BTN_CHECK, check);
    DDX_Control(exchange, IDC_BTN_RADIO1, radio1);
    DDX_Control(exchange, IDC_BTN_RADIO2, radio2);
    DDX_Control(exchange, IDC_BTN_RADIO3, radio3);
    DDX_Control(exchange, IDC_BTN_GROUP_STATIC, groupStatic);
    DDX_Control(exchange, IDC_BTN_TEXT, text);
  }
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override {
    const auto sender = reinterpret_cast<HWND>(lParam);
    notifications.push_back(
        {HIWORD(wParam), LOWORD(wParam), static_cast<int>(::SendMessageW(sender, BM_GETCHECK, 0, 0))});
    return TRUE;
  }
};

// Each state's image: 80 x 80, larger than the buttons, with a pattern that shows where it is cut.
constexpr BYTE kNormal = 0x20, kPressed = 0x60, kHover = 0xA0, kDisabled = 0xE0;
COLORREF ImagePixel(BYTE state, int x, int y) { return RGB(state, x * 6, y * 6); }

std::wstring ImageFile(BYTE state, int size = 80) {
  const std::wstring path =
      skintest::TempFolder() + L"state" + std::to_wstring(state) + L"_" + std::to_wstring(size) + L".bmp";
  skintest::WriteBmp(path, size, size, 24, [=](int x, int y) { return ImagePixel(state, x, y); });
  return path;
}

void SkinAll(CSkinButton& button) {
  button.SetSkin(ImageFile(kNormal).c_str(), ImageFile(kPressed).c_str(), ImageFile(kHover).c_str(),
                 ImageFile(kDisabled).c_str());
  button.Invalidate(TRUE);
}

// Which image the button shows: 'N'ormal, 'P'ressed, 'H'over, 'D'isabled, 'F'ace fill, or '?'.
char Shown(CWnd& button) {
  const skintest::Capture c = skintest::CaptureClient(button);
  const std::pair<BYTE, char> states[] = {{kNormal, 'N'}, {kPressed, 'P'}, {kHover, 'H'}, {kDisabled, 'D'}};
  for (const auto& [state, name] : states) {
    bool all = true;
    for (int y = 0; y < c.height && all; ++y) {
      for (int x = 0; x < c.width && all; ++x) all = c.At(x, y) == ImagePixel(state, x, y);
    }
    if (all) return name;
  }
  if (c.Count(::GetSysColor(COLOR_BTNFACE)) == c.width * c.height) return 'F';
  return '?';
}

class SkinButtonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host.Create(IDD_BUTTONS));
    ::SetForegroundWindow(host);
    CRect client;
    host.GetClientRect(&client);
    away = skintest::ScreenPoint(host, client.Width() - 10, client.Height() - 10);
    skintest::MoveCursor(away);
    PumpFor(100);
  }
  POINT On(CWnd& button) { return skintest::ScreenPoint(button, 5, 5); }
  void MoveTo(POINT p) {
    skintest::MoveCursor(p);
    PumpFor(60);
  }
  void Click(CWnd& button) {
    MoveTo(On(button));
    skintest::LeftDown();
    PumpFor(60);
    skintest::LeftUp();
    PumpFor(100);
  }

  CButtonHost host;
  POINT away{};
};

TEST_F(SkinButtonTest, HoverAndLeaveRepaintOnceWithTheirImage) {
  SkinAll(host.push);
  PumpFor(50);
  ASSERT_EQ(Shown(host.push), 'N');
  int draws = host.push.draws;
  skintest::MoveCursor(On(host.push));
  ASSERT_TRUE(PumpUntil([&] { return host.push.m_hovering && host.push.draws > draws; }));
  PumpFor(150);
  EXPECT_EQ(host.push.draws - draws, 1);
  EXPECT_EQ(Shown(host.push), 'H');

  draws = host.push.draws;
  skintest::MoveCursor(away);
  ASSERT_TRUE(PumpUntil([&] { return !host.push.m_hovering && host.push.draws > draws; }));
  PumpFor(150);
  EXPECT_EQ(host.push.draws - draws, 1);
  EXPECT_EQ(Shown(host.push), 'N');
}

TEST_F(SkinButtonTest, PressedLookFollowsTheCursorAndReleaseOutsideGivesNoClick) {
  SkinAll(host.push);
  MoveTo(On(host.push));
  skintest::LeftDown();
  ASSERT_TRUE(PumpUntil([&] { return host.push.m_held && host.push.Pushed(); }));
  EXPECT_FALSE(host.push.m_hovering) << "the press ended hovering";
  EXPECT_EQ(Shown(host.push), 'P');

  skintest::MoveCursor(away);
  ASSERT_TRUE(PumpUntil([&] { return !host.push.Pushed(); }));
  EXPECT_EQ(Shown(host.push), 'N');
  skintest::MoveCursor(On(host.push));
  ASSERT_TRUE(PumpUntil([&] { return host.push.Pushed(); }));
  EXPECT_EQ(Shown(host.push), 'P');
  skintest::MoveCursor(away);
  ASSERT_TRUE(PumpUntil([&] { return !host.push.Pushed(); }));

  skintest::LeftUp();
  ASSERT_TRUE(PumpUntil([&] { return !host.push.m_held; }));
  PumpFor(150);
  EXPECT_EQ(host.Clicks(IDC_BTN_PUSH), 0);
  EXPECT_EQ(Shown(host.push), 'N');

  // A release over the button clicks, and the next move over it shows the hover image again.
  Click(host.push);
  EXPECT_TRUE(PumpUntil([&] { return host.Clicks(IDC_BTN_PUSH) == 1; }));
  skintest::MoveCursor(skintest::ScreenPoint(host.push, 7, 7));
  EXPECT_TRUE(PumpUntil([&] { return host.push.m_hovering; }));
  EXPECT_EQ(Shown(host.push), 'H');
}

TEST_F(SkinButtonTest, LosingTheFocusWhileHeldLetsGoOfTheButton) {
  SkinAll(host.push);
  MoveTo(On(host.push));
  skintest::LeftDown();
  ASSERT_TRUE(PumpUntil([&] { return host.push.m_held && host.push.Pushed(); }));
  ASSERT_EQ(::GetCapture(), host.push.m_hWnd);

  host.check.SetFocus();
  PumpFor(60);
  EXPECT_FALSE(host.push.m_held);
  EXPECT_NE(::GetCapture(), host.push.m_hWnd) << "the mouse capture is released";
  EXPECT_EQ(Shown(host.push), 'N');
  // The release that follows, over the button, is no click.
  skintest::LeftUp();
  PumpFor(150);
  EXPECT_EQ(host.Clicks(IDC_BTN_PUSH), 0);
  EXPECT_FALSE(host.push.m_held);
}

TEST_F(SkinButtonTest, DoubleClickGivesTwoClicks) {
  SkinAll(host.push);
  MoveTo(On(host.push));
  skintest::LeftDown();
  skintest::LeftUp();
  skintest::LeftDown();
  skintest::LeftUp();
  EXPECT_TRUE(PumpUntil([&] { return host.Clicks(IDC_BTN_PUSH) >= 2; }));
  PumpFor(200);
  EXPECT_EQ(host.push.doubleClicks, 1) << "the second press arrived as a double click";
  EXPECT_EQ(host.Clicks(IDC_BTN_PUSH), 2);
  for (const Notification& n : host.notifications) EXPECT_NE(n.code, static_cast<UINT>(BN_DOUBLECLICKED));
}

TEST_F(SkinButtonTest, CheckBoxTogglesOnClickAndSpaceBeforeTheParentHears) {
  SkinAll(host.check);
  ASSERT_EQ(host.check.m_kind, ButtonKind::CheckBox);
  Click(host.check);
  ASSERT_EQ(host.Clicks(IDC_BTN_CHECK), 1);
  EXPECT_EQ(host.notifications.back().checkAtThatMoment, BST_CHECKED);
  MoveTo(away);
  EXPECT_EQ(Shown(host.check), 'P') << "checked shows the pressed image";

  Click(host.check);
  EXPECT_EQ(host.check.SendMessage(BM_GETCHECK), BST_UNCHECKED);
  MoveTo(away);
  ASSERT_TRUE(PumpUntil([&] { return !host.check.m_hovering; }));
  EXPECT_EQ(Shown(host.check), 'N');

  // Released outside: no click, no change.
  MoveTo(On(host.check));
  skintest::LeftDown();
  PumpFor(60);
  MoveTo(away);
  skintest::LeftUp();
  PumpFor(100);
  EXPECT_EQ(host.Clicks(IDC_BTN_CHECK), 2);
  EXPECT_EQ(host.check.SendMessage(BM_GETCHECK), BST_UNCHECKED);

  host.check.SetFocus();
  ASSERT_EQ(::GetFocus(), host.check.m_hWnd);
  skintest::KeyDown(VK_SPACE);
  ASSERT_TRUE(PumpUntil([&] { return host.check.m_checked; }));
  EXPECT_EQ(host.Clicks(IDC_BTN_CHECK), 2) << "the click comes with the key release";
  skintest::KeyUp(VK_SPACE);
  ASSERT_TRUE(PumpUntil([&] { return host.Clicks(IDC_BTN_CHECK) == 3; }));
  EXPECT_EQ(host.notifications.back().checkAtThatMoment, BST_CHECKED);
  skintest::KeyDown(VK_SPACE);
  skintest::KeyUp(VK_SPACE);
  ASSERT_TRUE(PumpUntil([&] { return host.Clicks(IDC_BTN_CHECK) == 4; }));
  EXPECT_FALSE(host.check.m_checked);
}

TEST_F(SkinButtonTest, CheckMessagesPerKind) {
  struct Case {
    CProbeButton* button;
    WPARAM state;
    LRESULT reported;
  } cases[] = {
      {&host.push, BST_CHECKED, BST_UNCHECKED},
      {&host.push, BST_INDETERMINATE, BST_UNCHECKED},
      {&host.check, BST_INDETERMINATE, BST_CHECKED},
      {&host.check, BST_UNCHECKED, BST_UNCHECKED},
      {&host.check, 7, BST_CHECKED},
  };
  for (const Case& c : cases) {
    const int draws = c.button->draws;
    EXPECT_EQ(c.button->SendMessage(BM_SETCHECK, c.state), 0);
    EXPECT_EQ(c.button->SendMessage(BM_GETCHECK), c.reported) << c.button->GetDlgCtrlID() << " " << c.state;
    PumpFor(50);
    EXPECT_GT(c.button->draws, draws) << "repainted";
  }
}

TEST_F(SkinButtonTest, RadioClickUnchecksTheRestOfItsGroup) {
  SkinAll(host.radio2);
  ASSERT_EQ(host.radio2.m_kind, ButtonKind::Radio);
  host.radio1.m_checked = true;
  host.radio3.m_checked = true;
  Click(host.radio2);
  EXPECT_EQ(host.Clicks(IDC_BTN_RADIO2), 1);
  EXPECT_EQ(host.notifications.back().checkAtThatMoment, BST_CHECKED);
  EXPECT_TRUE(host.radio2.m_checked);
  EXPECT_FALSE(host.radio1.m_checked);
  EXPECT_FALSE(host.radio3.m_checked);
  EXPECT_EQ(host.groupStatic.unchecks, 1) << "every control of the group hears it";
  EXPECT_FALSE(host.check.m_checked);

  // Unchecking walks nowhere.
  host.radio1.m_checked = true;
  host.radio2.SendMessage(BM_SETCHECK, BST_UNCHECKED);
  EXPECT_FALSE(host.radio2.m_checked);
  EXPECT_TRUE(host.radio1.m_checked);
  EXPECT_EQ(host.groupStatic.unchecks, 1);
}

TEST_F(SkinButtonTest, RadioWalkEndsWhenStartedFromADisabledButton) {
  host.radio1.EnableWindow(FALSE);
  host.radio2.m_checked = true;
  host.radio3.m_checked = true;
  host.radio1.SendMessage(BM_SETCHECK, BST_CHECKED);
  EXPECT_TRUE(host.radio1.m_checked);
  EXPECT_FALSE(host.radio2.m_checked);
  EXPECT_FALSE(host.radio3.m_checked);
}

TEST_F(SkinButtonTest, EveryButtonTypeTakesItsKindAndIsOwnerDrawnWithItsImage) {
  // All sixteen type values: bits 0 and 1 make a check box, else bits 0 and 3 a radio button.
  struct Case {
    DWORD type;
    ButtonKind kind;
  } cases[] = {
      {BS_PUSHBUTTON, ButtonKind::Push},
      {BS_DEFPUSHBUTTON, ButtonKind::Push},
      {BS_CHECKBOX, ButtonKind::Push},
      {BS_AUTOCHECKBOX, ButtonKind::CheckBox},
      {BS_RADIOBUTTON, ButtonKind::Push},
      {BS_3STATE, ButtonKind::Push},
      {BS_AUTO3STATE, ButtonKind::Push},
      {BS_GROUPBOX, ButtonKind::CheckBox},
      {BS_USERBUTTON, ButtonKind::Push},
      {BS_AUTORADIOBUTTON, ButtonKind::Radio},
      {BS_PUSHBOX, ButtonKind::Push},
      {BS_OWNERDRAW, ButtonKind::CheckBox},
      {0xC, ButtonKind::Push},
      {0xD, ButtonKind::Radio},
      {0xE, ButtonKind::Push},
      {0xF, ButtonKind::CheckBox},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type);
    const DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_NOTIFY | c.type;
    HWND window = ::CreateWindowExW(0, L"BUTTON", L"", style, 150, 80, 20, 20, host, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    CProbeButton button;
    ASSERT_TRUE(button.SubclassWindow(window));
    EXPECT_EQ(button.m_kind, c.kind);
    const DWORD after = button.GetStyle();
    EXPECT_EQ(after & BS_TYPEMASK, static_cast<DWORD>(BS_OWNERDRAW));
    EXPECT_EQ(after & ~BS_TYPEMASK, style & ~BS_TYPEMASK) << "the other style bits stay";
    // The system asks the parent to draw it, and the drawing is the skin's.
    SkinAll(button);
    EXPECT_EQ(Shown(button), 'N');
    EXPECT_GT(button.draws, 0);
    button.DestroyWindow();
    // The dialog repaints where the button was before the next one comes.
    host.UpdateWindow();
    PumpFor(30);
  }
}

TEST_F(SkinButtonTest, MissingOrDamagedImagesShowTheFaceFill) {
  const std::wstring folder = skintest::TempFolder();
  skintest::WriteBytes(folder + L"empty.bmp", "");
  const std::string good = skintest::ReadBytes(ImageFile(kNormal));
  skintest::WriteBytes(folder + L"cut.bmp", good.substr(0, 30));
  skintest::WriteBytes(folder + L"text.bmp", "not a bitmap\r\n");
  for (const wchar_t* name : {L"missing.bmp", L"empty.bmp", L"cut.bmp", L"text.bmp"}) {
    const std::wstring path = folder + name;
    host.push.SetSkin(path.c_str(), path.c_str(), path.c_str(), path.c_str());
    host.push.Invalidate(TRUE);
    EXPECT_EQ(Shown(host.push), 'F') << name;
  }
  // Without a normal image the face shows also while hovering, though a hover image exists.
  const std::wstring missing = folder + L"missing.bmp";
  host.push.SetSkin(missing.c_str(), ImageFile(kPressed).c_str(), ImageFile(kHover).c_str(), missing.c_str());
  skintest::MoveCursor(On(host.push));
  ASSERT_TRUE(PumpUntil([&] { return host.push.m_hovering; }));
  EXPECT_EQ(Shown(host.push), 'F');
}

TEST_F(SkinButtonTest, ImageLargerThanTheButtonIsCutAndSmallerOneLeavesTheFace) {
  SkinAll(host.push);
  EXPECT_EQ(Shown(host.push), 'N') << "every pixel from the image's own position";

  host.push.SetSkin(ImageFile(kNormal, 10).c_str(), L"", L"", L"");
  host.push.Invalidate(TRUE);
  const skintest::Capture c = skintest::CaptureClient(host.push);
  ASSERT_GT(c.width, 10);
  ASSERT_GT(c.height, 10);
  for (int y = 0; y < c.height; ++y) {
    for (int x = 0; x < c.width; ++x) {
      const COLORREF expected = (x < 10 && y < 10) ? ImagePixel(kNormal, x, y) : ::GetSysColor(COLOR_BTNFACE);
      ASSERT_EQ(c.At(x, y), expected) << x << "," << y;
    }
  }
}

// The disabled look drawn by hand: image or face, then highlight text, then grey text one up-left.
skintest::Capture EmbossedReference(CWnd& button, bool withImage) {
  CRect client;
  button.GetClientRect(&client);
  const HFONT font = button.GetFont();
  return skintest::Render(client.Width(), client.Height(), ::GetSysColor(COLOR_BTNFACE), [&](HDC dc) {
    if (withImage) {
      for (int y = 0; y < client.Height(); ++y) {
        for (int x = 0; x < client.Width(); ++x) ::SetPixel(dc, x, y, ImagePixel(kDisabled, x, y));
      }
    }
    const HGDIOBJ previous = ::SelectObject(dc, font);
    ::SetBkMode(dc, TRANSPARENT);
    RECT text{2, 0, client.Width() - 2, client.Height()};
    ::SetTextColor(dc, ::GetSysColor(COLOR_BTNHIGHLIGHT));
    ::DrawTextW(dc, L"Go", -1, &text, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    ::OffsetRect(&text, -1, -1);
    ::SetTextColor(dc, ::GetSysColor(COLOR_GRAYTEXT));
    ::DrawTextW(dc, L"Go", -1, &text, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    ::SelectObject(dc, previous);
  });
}

TEST_F(SkinButtonTest, DisabledDrawsItsImageAndEmbossedText) {
  host.text.EnableWindow(FALSE);
  const std::wstring missing = skintest::TempFolder() + L"missing.bmp";
  host.text.SetSkin(ImageFile(kNormal).c_str(), ImageFile(kPressed).c_str(), ImageFile(kHover).c_str(),
                    missing.c_str());
  host.text.Invalidate(TRUE);
  EXPECT_EQ(skintest::FirstDifference(skintest::CaptureClient(host.text), EmbossedReference(host.text, false)), "");

  SkinAll(host.text);
  EXPECT_EQ(skintest::FirstDifference(skintest::CaptureClient(host.text), EmbossedReference(host.text, true)), "");
}

TEST_F(SkinButtonTest, ShowsTheHandCursorOverTheButton) {
  const HCURSOR hand = ::LoadCursorW(nullptr, IDC_HAND);
  ASSERT_NE(hand, nullptr);
  MoveTo(away);
  EXPECT_NE(::GetCursor(), hand);
  skintest::MoveCursor(On(host.push));
  EXPECT_TRUE(PumpUntil([&] { return ::GetCursor() == hand; }));
}

}  // namespace
