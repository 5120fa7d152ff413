#pragma once
// Window classes.
//  - CWindow: a borrowed window handle with the common operations; copyable, owns nothing.
//  - CCmdTarget: owner of a message map.
//  - CWnd: a C++ object bound to a window by subclassing; its message map sees every message
//    first, and Default() hands the current message on to the window's previous procedure.
//
// Example: CWnd& self = ...; self.GetDlgItem(1006).MoveWindow(101, 94, 310, 70);
#include <windows.h>

#include "Dc.h"
#include "MessageMap.h"
#include "String.h"
#include "Types.h"

class CWnd;

// A borrowed menu handle (system menus belong to their window).
class CMenu {
 public:
  CMenu() = default;
  explicit CMenu(HMENU menu) : m_hMenu(menu) {}
  explicit operator bool() const { return m_hMenu != nullptr; }
  BOOL AppendMenu(UINT flags, UINT_PTR id = 0, const wchar_t* text = nullptr) {
    return ::AppendMenuW(m_hMenu, flags, id, text);
  }
  HMENU m_hMenu = nullptr;
};

class CWindow {
 public:
  CWindow() = default;
  explicit CWindow(HWND window) : m_hWnd(window) {}
  HWND GetSafeHwnd() const { return m_hWnd; }
  operator HWND() const { return m_hWnd; }
  explicit operator bool() const { return m_hWnd != nullptr; }

  CWindow GetDlgItem(int id) const { return CWindow(::GetDlgItem(m_hWnd, id)); }
  int GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }
  CWindow GetParent() const { return CWindow(::GetParent(m_hWnd)); }
  BOOL MoveWindow(int x, int y, int width, int height, BOOL repaint = TRUE) {
    return ::MoveWindow(m_hWnd, x, y, width, height, repaint);
  }
  BOOL SetWindowPos(HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
    return ::SetWindowPos(m_hWnd, insertAfter, x, y, cx, cy, flags);
  }
  BOOL ShowWindow(int command) { return ::ShowWindow(m_hWnd, command); }
  BOOL IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
  BOOL IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
  BOOL EnableWindow(BOOL enable = TRUE) { return ::EnableWindow(m_hWnd, enable); }
  BOOL IsIconic() const { return ::IsIconic(m_hWnd); }
  void SetWindowText(const wchar_t* text) { ::SetWindowTextW(m_hWnd, text); }
  void GetWindowText(CString& text) const;
  CString GetWindowText() const {
    CString text;
    GetWindowText(text);
    return text;
  }
  void GetWindowRect(LPRECT rect) const { ::GetWindowRect(m_hWnd, rect); }
  void GetClientRect(LPRECT rect) const { ::GetClientRect(m_hWnd, rect); }
  void ScreenToClient(LPPOINT point) const { ::ScreenToClient(m_hWnd, point); }
  void ScreenToClient(LPRECT rect) const;
  void ClientToScreen(LPPOINT point) const { ::ClientToScreen(m_hWnd, point); }
  void Invalidate(BOOL erase = TRUE) { ::InvalidateRect(m_hWnd, nullptr, erase); }
  void InvalidateRect(LPCRECT rect, BOOL erase = TRUE) { ::InvalidateRect(m_hWnd, rect, erase); }
  void UpdateWindow() { ::UpdateWindow(m_hWnd); }
  BOOL RedrawWindow(LPCRECT rect = nullptr, HRGN region = nullptr,
                    UINT flags = RDW_INVALIDATE | RDW_UPDATENOW | RDW_ERASE) {
    return ::RedrawWindow(m_hWnd, rect, region, flags);
  }
  DWORD GetStyle() const { return static_cast<DWORD>(::GetWindowLongW(m_hWnd, GWL_STYLE)); }
  DWORD GetExStyle() const { return static_cast<DWORD>(::GetWindowLongW(m_hWnd, GWL_EXSTYLE)); }
  // Removes then adds style bits; with flags, also applies them to the frame (SetWindowPos).
  BOOL ModifyStyle(DWORD remove, DWORD add, UINT flags = 0) { return ModifyLong(GWL_STYLE, remove, add, flags); }
  BOOL ModifyStyleEx(DWORD remove, DWORD add, UINT flags = 0) { return ModifyLong(GWL_EXSTYLE, remove, add, flags); }
  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const {
    return ::SendMessageW(m_hWnd, message, wParam, lParam);
  }
  BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const {
    return ::PostMessageW(m_hWnd, message, wParam, lParam);
  }
  UINT_PTR SetTimer(UINT_PTR id, UINT elapse) { return ::SetTimer(m_hWnd, id, elapse, nullptr); }
  BOOL KillTimer(UINT_PTR id) { return ::KillTimer(m_hWnd, id); }
  HICON SetIcon(HICON icon, BOOL big) {
    return reinterpret_cast<HICON>(
        SendMessage(WM_SETICON, big ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(icon)));
  }
  HFONT GetFont() const { return reinterpret_cast<HFONT>(SendMessage(WM_GETFONT)); }
  // The system menu of the window; empty when it has none. With revert TRUE the menu is reset.
  CMenu GetSystemMenu(BOOL revert) const { return CMenu(::GetSystemMenu(m_hWnd, revert)); }
  int SetWindowRgn(HRGN region, BOOL redraw) { return ::SetWindowRgn(m_hWnd, region, redraw); }
  void CenterWindow(HWND alternateOwner = nullptr);
  HWND SetFocus() { return ::SetFocus(m_hWnd); }
  BOOL DestroyWindow() { return ::DestroyWindow(m_hWnd); }

  HWND m_hWnd = nullptr;

 private:
  BOOL ModifyLong(int index, DWORD remove, DWORD add, UINT flags);
};

class CCmdTarget {
 public:
  CCmdTarget() = default;
  CCmdTarget(const CCmdTarget&) = delete;
  CCmdTarget& operator=(const CCmdTarget&) = delete;
  virtual ~CCmdTarget() = default;

  static const classlib::MessageMap* GetThisMessageMap();
  virtual const classlib::MessageMap* GetMessageMap() const;

  // Looks the message up in this object's tables, most derived first. For WM_COMMAND and
  // WM_NOTIFY the notification code and control id must match too.
  bool Dispatch(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);
};

class CWnd : public CWindow, public CCmdTarget {
 public:
  CWnd() = default;
  ~CWnd() override;

  // The bound object of a window, or null when no CWnd is bound to it.
  static CWnd* FromHandlePermanent(HWND window);

  // Binds this object to an existing window: PreSubclassWindow, then every message of the
  // window passes through this object's message map.
  BOOL SubclassWindow(HWND window);
  BOOL SubclassDlgItem(UINT id, CWindow parent);
  // Unbinds without destroying the window.
  HWND UnsubclassWindow();
  // Creates a window of a registered class and binds this object to it; the object then owns
  // the window and destroys it when it is itself destroyed.
  BOOL CreateEx(DWORD exStyle, const wchar_t* className, const wchar_t* title, DWORD style, const RECT& rect,
                HWND parent, UINT id);

  // Hands the message being handled on to the window's previous procedure.
  LRESULT Default();

  DECLARE_MESSAGE_MAP()

 protected:
  virtual void PreSubclassWindow() {}
  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  // Handles a WM_COMMAND that no map entry took; FALSE means default processing.
  virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
  // A message a parent reflected to this control (owner-draw, control colours, notifications).
  // Returns true when handled, with the parent's answer in result.
  virtual bool OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
  // Default handlers, for derived classes to call as their base's behaviour.
  void OnPaint() { Default(); }
  BOOL OnEraseBkgnd(CDC*) { return static_cast<BOOL>(Default()); }
  void OnLButtonDown(UINT, CPoint) { Default(); }
  void OnLButtonUp(UINT, CPoint) { Default(); }
  void OnLButtonDblClk(UINT, CPoint) { Default(); }
  void OnMouseMove(UINT, CPoint) { Default(); }
  void OnKillFocus(CWnd*) { Default(); }
  void OnKeyDown(UINT, UINT, UINT) { Default(); }
  BOOL OnSetCursor(CWnd*, UINT, UINT) { return static_cast<BOOL>(Default()); }
  void OnTimer(UINT_PTR) { Default(); }
  void OnDestroy() { Default(); }
  void OnClose() { Default(); }
  void OnSysCommand(UINT, LPARAM) { Default(); }
  void OnSysColorChange() { Default(); }
  HCURSOR OnQueryDragIcon() { return reinterpret_cast<HCURSOR>(Default()); }
  // Reflects the request to the control when it is bound and answers it; else the default.
  HBRUSH OnCtlColor(CDC* dc, CWnd* control, UINT kind);

 private:
  friend struct WndBinding;
  bool Bind(HWND window);
  void Unbind();
  bool ReflectToChild(HWND child, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);

  struct CurrentMessage {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
  };
  CurrentMessage m_current{};
  bool m_bound = false;
  bool m_ownsWindow = false;
};

// A CWnd wrapper for a window that no object is bound to, valid while a handler runs.
class CTempWnd : public CWnd {
 public:
  explicit CTempWnd(HWND window) { m_hWnd = window; }
  ~CTempWnd() override { m_hWnd = nullptr; }
};

// The bound object of window, or temp wrapping it; null for a null window.
CWnd* ResolveWnd(HWND window, CTempWnd& temp);

#include "MessageEntries.h"
