// The layer's dialogs, message maps and reflection, exercised with real windows.
#include <gtest/gtest.h>

#include <optional>

#include "Handles.h"
#include "afxwin.h"

namespace {

constexpr UINT kTemplate = 200;
constexpr UINT_PTR kActionTimer = 7;

// A dialog that acts once from inside its own modal loop, shortly after it has opened.
class CActOnceDialog : public CDialog {
 public:
  CActOnceDialog() : CDialog(kTemplate) {}
  DECLARE_MESSAGE_MAP()

 protected:
  virtual void ActOnce() = 0;
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    SetTimer(kActionTimer, 10);
    return TRUE;
  }
  void OnTimer(UINT_PTR id) {
    if (id != kActionTimer) return;
    KillTimer(kActionTimer);
    ActOnce();
  }
};

BEGIN_MESSAGE_MAP(CActOnceDialog, CDialog)
  ON_WM_TIMER()
END_MESSAGE_MAP()

// Closes itself the way it was told to.
class CScriptedDialog : public CActOnceDialog {
 public:
  enum class Action { PressEnter, PressEscape, SendClose };
  explicit CScriptedDialog(Action action) : m_action(action) {}

 protected:
  void ActOnce() override {
    switch (m_action) {
      case Action::PressEnter: ::PostMessageW(::GetFocus(), WM_KEYDOWN, VK_RETURN, 0); break;
      case Action::PressEscape: ::PostMessageW(::GetFocus(), WM_KEYDOWN, VK_ESCAPE, 0); break;
      case Action::SendClose: PostMessage(WM_CLOSE); break;
    }
  }

 private:
  Action m_action;
};

TEST(DialogTest, EndsWithTheCodeOfTheWayItWasClosed) {
  struct Case {
    CScriptedDialog::Action action;
    INT_PTR expected;
  } cases[] = {
      {CScriptedDialog::Action::PressEnter, IDOK},
      {CScriptedDialog::Action::PressEscape, IDCANCEL},
      {CScriptedDialog::Action::SendClose, IDCANCEL},
  };
  for (const Case& c : cases) {
    CScriptedDialog dialog(c.action);
    EXPECT_EQ(dialog.DoModal(), c.expected) << static_cast<int>(c.action);
    EXPECT_EQ(dialog.m_hWnd, nullptr) << "object unbound once the window is gone";
  }
}

// A dialog made without a parent that notes, from inside its modal loop, whom it belongs to
// and whether that window still takes input, then ends as its OK button does.
class CParentlessDialog : public CActOnceDialog {
 public:
  HWND ownerSeen = nullptr;
  bool ownerEnabledWhileShown = true;

 protected:
  void ActOnce() override {
    ownerSeen = ::GetWindow(m_hWnd, GW_OWNER);
    ownerEnabledWhileShown = ownerSeen != nullptr && ::IsWindowEnabled(ownerSeen);
    PostMessage(WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  }
};

// A main dialog that opens the parentless one from its own modal loop, as an About item does.
class CMainWindowDialog : public CActOnceDialog {
 public:
  explicit CMainWindowDialog(bool registerAsMain) : m_registerAsMain(registerAsMain) {}
  CParentlessDialog nested;
  HWND window = nullptr;
  INT_PTR nestedResult = 0;
  bool enabledAfter = false;
  HWND activeAfter = nullptr;

 protected:
  BOOL OnInitDialog() override {
    if (m_registerAsMain) AfxGetApp()->m_pMainWnd = this;
    return CActOnceDialog::OnInitDialog();
  }
  void ActOnce() override {
    window = m_hWnd;
    nestedResult = nested.DoModal();
    enabledAfter = IsWindowEnabled() != FALSE;
    activeAfter = ::GetActiveWindow();
    EndDialog(IDOK);
  }

 private:
  bool m_registerAsMain;
};

TEST(DialogTest, DialogWithoutParentIsModalToTheMainWindow) {
  // Owned by the application's main window, or by the thread's active window without one.
  for (const bool registerAsMain : {true, false}) {
    SCOPED_TRACE(registerAsMain ? "main window" : "active window");
    CWinApp app(L"Dialog test");
    CMainWindowDialog main(registerAsMain);
    ASSERT_EQ(main.DoModal(), IDOK);
    EXPECT_EQ(main.nestedResult, IDOK);
    ASSERT_NE(main.window, nullptr);
    EXPECT_EQ(main.nested.ownerSeen, main.window) << "owner of the parentless dialog";
    EXPECT_FALSE(main.nested.ownerEnabledWhileShown) << "the main window still takes input";
    EXPECT_TRUE(main.enabledAfter);
    EXPECT_EQ(main.activeAfter, main.window);
    app.m_pMainWnd = nullptr;
  }
}

// Another program with a window of its own (Wine's Notepad), ended when this goes.
class ForeignWindow {
 public:
  ForeignWindow() {
    wchar_t command[] = L"notepad.exe";
    STARTUPINFOW startup{sizeof(startup)};
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started)) return;
    m_process.reset(started.hProcess);
    KernelHandle thread(started.hThread);
    ::WaitForInputIdle(m_process.get(), 20000);
    for (int tries = 0; tries < 200 && m_window == nullptr; ++tries) {
      m_window = TopLevelOf(started.dwProcessId);
      if (m_window == nullptr) ::Sleep(50);
    }
    if (m_window != nullptr) m_thread = ::GetWindowThreadProcessId(m_window, nullptr);
  }
  ForeignWindow(const ForeignWindow&) = delete;
  ForeignWindow& operator=(const ForeignWindow&) = delete;
  ~ForeignWindow() {
    if (m_process) {
      ::TerminateProcess(m_process.get(), 0);
      ::WaitForSingleObject(m_process.get(), 10000);
    }
  }
  HWND Window() const { return m_window; }
  DWORD Thread() const { return m_thread; }

 private:
  static HWND TopLevelOf(DWORD process) {
    struct Search {
      DWORD process;
      HWND found;
    } search{process, nullptr};
    ::EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
          auto* s = reinterpret_cast<Search*>(data);
          DWORD owner = 0;
          ::GetWindowThreadProcessId(window, &owner);
          if (owner != s->process || !::IsWindowVisible(window)) return TRUE;
          s->found = window;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
  }
  KernelHandle m_process;
  HWND m_window = nullptr;
  DWORD m_thread = 0;
};

// A parentless dialog that also notes whether a window of another program still takes input
// while it shows.
class CWatchingDialog : public CParentlessDialog {
 public:
  explicit CWatchingDialog(HWND watched) : m_watched(watched) {}
  bool watchedEnabledWhileShown = false;

 protected:
  void ActOnce() override {
    watchedEnabledWhileShown = ::IsWindowEnabled(m_watched) != FALSE;
    CParentlessDialog::ActOnce();
  }

 private:
  HWND m_watched;
};

TEST(DialogTest, DialogWithoutParentIsNeverOwnedByAnotherProgramsActiveWindow) {
  // With its input attached to another program's thread, this thread's active window is that
  // program's window, as Wine may report to a program just started while another one's window
  // is closing. Such a window must neither own nor be disabled by our dialog.
  CWinApp app(L"Dialog test");
  ForeignWindow other;
  ASSERT_NE(other.Window(), nullptr) << "Notepad shows no window";
  ASSERT_TRUE(::AttachThreadInput(::GetCurrentThreadId(), other.Thread(), TRUE));
  ::SetActiveWindow(other.Window());
  ASSERT_EQ(::GetActiveWindow(), other.Window()) << "the other program's window is this thread's active one";

  CWatchingDialog dialog(other.Window());
  const INT_PTR result = dialog.DoModal();
  ::AttachThreadInput(::GetCurrentThreadId(), other.Thread(), FALSE);
  EXPECT_EQ(result, IDOK);
  EXPECT_NE(dialog.ownerSeen, other.Window()) << "owned by another program's window";
  EXPECT_TRUE(dialog.watchedEnabledWhileShown) << "another program's window was disabled";
}

// Notes where the window is when initialisation starts (the system's placement) and where it
// is once it shows; it may move itself during initialisation.
class CPlacementDialog : public CDialog {
 public:
  CPlacementDialog(UINT templateId, CWnd* parent, std::optional<POINT> moveTo)
      : CDialog(templateId, parent), m_moveTo(moveTo) {}
  RECT placedBySystem{};
  RECT shown{};
  DECLARE_MESSAGE_MAP()

 protected:
  BOOL OnInitDialog() override {
    GetWindowRect(&placedBySystem);
    CDialog::OnInitDialog();
    if (m_moveTo) SetWindowPos(nullptr, m_moveTo->x, m_moveTo->y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    PostMessage(WM_APP);
    return TRUE;
  }
  LRESULT OnShown(WPARAM, LPARAM) {
    GetWindowRect(&shown);
    EndDialog(IDOK);
    return 0;
  }

 private:
  std::optional<POINT> m_moveTo;
};
BEGIN_MESSAGE_MAP(CPlacementDialog, CDialog)
  ON_MESSAGE(WM_APP, &CPlacementDialog::OnShown)
END_MESSAGE_MAP()

POINT Centre(const RECT& r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

TEST(DialogTest, TemplateAtTheOriginIsCentredUnlessInitialisationMovedIt) {
  RECT workArea{};
  ASSERT_TRUE(::SystemParametersInfoW(SPI_GETWORKAREA, 0, &workArea, 0));
  // An owner away from the screen's origin: the system puts its dialogs at its client origin.
  // Shown without activation, so that it does not become the owner of the parentless ones.
  CWnd owner;
  ASSERT_TRUE(owner.CreateEx(0, L"STATIC", L"", WS_POPUP, CRect(300, 200, 900, 700), nullptr, 0));
  owner.ShowWindow(SW_SHOWNA);
  const RECT ownerRect{300, 200, 900, 700};

  enum class Expect { CentredOnWorkArea, CentredOnOwner, AtMovedPlace, WhereTheSystemPutIt };
  struct Case {
    const char* name;
    UINT templateId;
    CWnd* parent;
    std::optional<POINT> moveTo;
    Expect expect;
  } cases[] = {
      {"template at 0,0", kTemplate, nullptr, std::nullopt, Expect::CentredOnWorkArea},
      {"template at 0,0, placed by the system beside its owner", kTemplate, &owner, std::nullopt,
       Expect::CentredOnOwner},
      {"template at 0,0, moved during initialisation", kTemplate, nullptr, POINT{37, 41}, Expect::AtMovedPlace},
      {"template at 0,0 with an owner, moved during initialisation", kTemplate, &owner, POINT{37, 41},
       Expect::AtMovedPlace},
      {"template away from 0,0", 201, nullptr, std::nullopt, Expect::WhereTheSystemPutIt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CPlacementDialog dialog(c.templateId, c.parent, c.moveTo);
    ASSERT_EQ(dialog.DoModal(), IDOK);
    const RECT& shown = dialog.shown;
    const POINT centre = Centre(shown);
    switch (c.expect) {
      case Expect::CentredOnWorkArea:
        EXPECT_NEAR(centre.x, Centre(workArea).x, 1);
        EXPECT_NEAR(centre.y, Centre(workArea).y, 1);
        break;
      case Expect::CentredOnOwner:
        EXPECT_NE(dialog.placedBySystem.left, 0) << "the system placed it elsewhere first";
        EXPECT_NEAR(centre.x, Centre(ownerRect).x, 1);
        EXPECT_NEAR(centre.y, Centre(ownerRect).y, 1);
        break;
      case Expect::AtMovedPlace:
        EXPECT_EQ(shown.left, 37);
        EXPECT_EQ(shown.top, 41);
        break;
      case Expect::WhereTheSystemPutIt:
        EXPECT_NE(shown.left, 0);
        EXPECT_EQ(shown.left, dialog.placedBySystem.left);
        EXPECT_EQ(shown.top, dialog.placedBySystem.top);
        break;
    }
  }
}

// Records what reaches a subclassed owner-draw button and a static control.
class COwnerDrawButton : public CButton {
 public:
  int drawCount = 0;
  HWND drawnWindow = nullptr;
  bool preSubclassed = false;
  void DrawItem(LPDRAWITEMSTRUCT item) override {
    ++drawCount;
    drawnWindow = item->hwndItem;
  }

 protected:
  void PreSubclassWindow() override { preSubclassed = (m_hWnd != nullptr); }
};

class CColourStatic : public CStatic {
 public:
  CBrush brush{RGB(1, 2, 3)};
  int requests = 0;
  DECLARE_MESSAGE_MAP()

 protected:
  LRESULT OnReflectedCtlColor(WPARAM, LPARAM) {
    ++requests;
    return reinterpret_cast<LRESULT>(static_cast<HBRUSH>(brush));
  }
};

BEGIN_MESSAGE_MAP(CColourStatic, CStatic)
  ON_MESSAGE(classlib::kReflectBase + WM_CTLCOLORSTATIC, &CColourStatic::OnReflectedCtlColor)
END_MESSAGE_MAP()

class CReflectionDialog : public CDialog {
 public:
  CReflectionDialog() : CDialog(kTemplate) {}
  COwnerDrawButton button;
  CColourStatic label;
  HBRUSH brushSeenByParent = nullptr;

 protected:
  void DoDataExchange(CDataExchange* exchange) override {
    DDX_Control(exchange, 1002, button);
    DDX_Control(exchange, 1001, label);
  }
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    ShowWindow(SW_SHOW);
    UpdateWindow();
    const CClientDC dc(label.m_hWnd);
    brushSeenByParent = reinterpret_cast<HBRUSH>(SendMessage(
        WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), reinterpret_cast<LPARAM>(label.m_hWnd)));
    EndDialog(IDOK);
    return TRUE;
  }
};

TEST(DialogTest, ChildTemplateAtTheOriginStaysAtItsParentsClientOrigin) {
  // A child page is placed in its parent's client coordinates: centring it on the screen and
  // then placing it there would put it far from its parent.
  CWnd parent;
  ASSERT_TRUE(parent.CreateEx(0, L"STATIC", L"", WS_POPUP | WS_VISIBLE, CRect(300, 200, 900, 700), nullptr, 0));
  CDialog page(202, &parent);
  ASSERT_TRUE(page.Create(202, &parent));
  RECT placed{};
  ::GetWindowRect(page.GetSafeHwnd(), &placed);
  POINT origin{0, 0};
  ::ClientToScreen(parent.GetSafeHwnd(), &origin);
  EXPECT_EQ(placed.left, origin.x);
  EXPECT_EQ(placed.top, origin.y);
  page.DestroyWindow();
  parent.DestroyWindow();
}

TEST(DialogTest, ReflectsOwnerDrawAndControlColourToTheBoundControl) {
  CReflectionDialog dialog;
  ASSERT_EQ(dialog.DoModal(), IDOK);
  EXPECT_TRUE(dialog.button.preSubclassed);
  EXPECT_GE(dialog.button.drawCount, 1);
  EXPECT_NE(dialog.button.drawnWindow, nullptr);
  EXPECT_GE(dialog.label.requests, 1);
  EXPECT_EQ(dialog.brushSeenByParent, static_cast<HBRUSH>(dialog.label.brush));
}

// Message-map chaining: the derived entry wins, the base still gets what the derived lacks.
class CBaseWindow : public CWnd {
 public:
  int baseFirst = 0, baseSecond = 0;
  DECLARE_MESSAGE_MAP()

 protected:
  LRESULT OnFirst(WPARAM, LPARAM) {
    ++baseFirst;
    return 1;
  }
  LRESULT OnSecond(WPARAM, LPARAM) {
    ++baseSecond;
    return 2;
  }
};
BEGIN_MESSAGE_MAP(CBaseWindow, CWnd)
  ON_MESSAGE(WM_APP + 1, &CBaseWindow::OnFirst)
  ON_MESSAGE(WM_APP + 2, &CBaseWindow::OnSecond)
END_MESSAGE_MAP()

class CDerivedWindow : public CBaseWindow {
 public:
  int derivedFirst = 0;
  DECLARE_MESSAGE_MAP()

 protected:
  LRESULT OnDerivedFirst(WPARAM, LPARAM) {
    ++derivedFirst;
    return 10;
  }
};
BEGIN_MESSAGE_MAP(CDerivedWindow, CBaseWindow)
  ON_MESSAGE(WM_APP + 1, &CDerivedWindow::OnDerivedFirst)
END_MESSAGE_MAP()

TEST(MessageMapTest, DerivedHandlerWinsAndUnhandledMessagesReachTheBase) {
  CDerivedWindow window;
  ASSERT_TRUE(window.CreateEx(0, L"STATIC", L"", WS_POPUP, CRect(0, 0, 10, 10), nullptr, 0));
  EXPECT_EQ(window.SendMessage(WM_APP + 1), 10);
  EXPECT_EQ(window.SendMessage(WM_APP + 2), 2);
  EXPECT_EQ(window.derivedFirst, 1);
  EXPECT_EQ(window.baseFirst, 0);
  EXPECT_EQ(window.baseSecond, 1);
  // Unmapped messages get the window's own processing.
  window.SetWindowText(L"kept");
  EXPECT_EQ(window.GetWindowText(), CString(L"kept"));
  HWND handle = window.m_hWnd;
  EXPECT_EQ(CWnd::FromHandlePermanent(handle), &window);
  window.DestroyWindow();
  EXPECT_EQ(window.m_hWnd, nullptr);
  EXPECT_FALSE(::IsWindow(handle));
}

}  // namespace
