/*
 * Turns a handler's member pointer into a MessageEntry that CCmdTarget::Dispatch can match and
 * call. The handler is a template argument, so the lambda captures nothing and converts to a plain
 * MessageThunk pointer. Dispatch selects the entry by message range, and by code and id for
 * commands and notifications. Every thunk here sets the result and returns true, which ends the
 * search, so a handler that wants the default handling as well has to call Default() itself.
 */
#pragma once
// Typed message-map entries. Each ON_xxx macro builds an entry whose thunk decodes the message
// parameters and calls the handler of the class being mapped (ThisClass in BEGIN_MESSAGE_MAP).
// Included by Wnd.h after CWnd is complete.

namespace classlib {

// Left incomplete, so a handler that is not a plain non-const member function fails to compile.
template <class T>
struct MemberOf;
template <class C, class R, class... A>
struct MemberOf<R (C::*)(A...)> {
  using Class = C;
};
// This is the class that declares the handler: naming an inherited method through a derived class
// still yields the base.
template <auto Handler>
using HandlerClass = typename MemberOf<decltype(Handler)>::Class;

template <auto Handler>
HandlerClass<Handler>& Target(CCmdTarget& target) {
  // The cast is unchecked; it holds because Dispatch walks the object's own chain of maps, so the
  // target has the handler's class.
  return static_cast<HandlerClass<Handler>&>(target);
}

// The halves are sign-extended: 0x000AFFFB gives (-5, 10), a point left of the client area, as
// happens while the mouse is captured.
inline CPoint PointOf(LPARAM lParam) { return CPoint(lParam); }

template <auto Handler>
constexpr MessageEntry Void(UINT message) {
  // First and last message are equal, a range of one; Dispatch ignores the zero code and id for
  // messages other than WM_COMMAND and WM_NOTIFY.
  return {message, message, 0, 0, [](CCmdTarget& t, UINT, WPARAM, LPARAM, LRESULT& r) {
            (Target<Handler>(t).*Handler)();
            r = 0;
            return true;
          }};
}

template <auto Handler>
constexpr MessageEntry Mouse(UINT message) {
  return {message, message, 0, 0, [](CCmdTarget& t, UINT, WPARAM w, LPARAM l, LRESULT& r) {
            (Target<Handler>(t).*Handler)(static_cast<UINT>(w), PointOf(l));
            r = 0;
            return true;
          }};
}

template <auto Handler>
constexpr MessageEntry EraseBkgnd() {
  return {WM_ERASEBKGND, WM_ERASEBKGND, 0, 0, [](CCmdTarget& t, UINT, WPARAM w, LPARAM, LRESULT& r) {
            // Local to this call, so the handler must not keep the pointer.
            CDC dc = CDC::Borrow(reinterpret_cast<HDC>(w));
            // Nonzero tells the system that the background has been erased.
            r = (Target<Handler>(t).*Handler)(&dc);
            return true;
          }};
}

template <auto Handler>
constexpr MessageEntry KillFocus() {
  return {WM_KILLFOCUS, WM_KILLFOCUS, 0, 0, [](CCmdTarget& t, UINT, WPARAM w, LPARAM, LRESULT& r) {
            // ResolveWnd may return the address of temp, which therefore has to outlive the
            // handler call; a null window reaches the handler as null.
            CTempWnd temp(reinterpret_cast<HWND>(w));
            (Target<Handler>(t).*Handler)(ResolveWnd(reinterpret_cast<HWND>(w), temp));
            r = 0;
            return true;
          }};
}

template <auto Handler>
constexpr MessageEntry KeyDown() {
  // An lParam of 0x001E0001 splits into repeat count 1 and flags 0x001E, whose low byte is the
  // scan code.
  return {WM_KEYDOWN, WM_KEYDOWN, 0, 0, [](CCmdTarget& t, UINT, WPARAM w, LPARAM l, LRESULT& r) {
            (Target<Handler>(t).*Handler)(static_cast<UINT>(w), LOWORD(l), HIWORD(l));
            r = 0;
            return true;
          }};
}

template <auto Handler>
constexpr MessageEntry SetCursor() {
  return {WM_SETCURSOR, WM_SETCURSOR, 0, 0, [](CCmdTarget& t, UINT, WPARAM w, LPARAM l, LRESULT& r) {
            CTempWnd temp(reinterpret_cast<HWND>(w));
            // The low word is the hit-test code and the high word the mouse message; a TRUE result
            // stops further cursor processing.
            r = (Target<Handler>(t).*Handler)(ResolveWnd(reinterpret_cast<HWND>(w), temp), LOWORD(l), HIWORD(l));
            return true;
          }};
}

template <auto Handler>
constexpr MessageEntry Timer() {
  // One entry receives all timer ids, so the handler must tell them apart.
  return {WM_TIMER, WM_TIMER, 0, 0, [](CCmdTarget& t, UINT, WPARAM w, LPARAM, LRESULT& r) {
            (Target<Handler>(t).*Handler)(static_cast<UINT_PTR>(w));
            r = 0;
            return true;
          }};
}

template <auto Handler>
constexpr MessageEntry SysCommand() {
  // The command arrives unmasked, and the system uses its low four bits: 0xF012 & 0xFFF0 gives
  // 0xF010, SC_MOVE.
  return {WM_SYSCOMMAND, WM_SYSCOMMAND, 0, 0, [](CCmdTarget& t, UINT, WPARAM w, LPARAM l, LRESULT& r) {
            (Target<Handler>(t).*Handler)(static_cast<UINT>(w), l);
            r = 0;
            return true;
          }};
}

template <auto Handler>
constexpr MessageEntry QueryDragIcon() {
  return {WM_QUERYDRAGICON, WM_QUERYDRAGICON, 0, 0, [](CCmdTarget& t, UINT, WPARAM, LPARAM, LRESULT& r) {
            r = reinterpret_cast<LRESULT>((Target<Handler>(t).*Handler)());
            return true;
          }};
}

template <auto Handler>
constexpr MessageEntry Message(UINT message) {
  // Also serves reflected messages, which OnChildNotify dispatches as kReflectBase plus the
  // original number.
  return {message, message, 0, 0, [](CCmdTarget& t, UINT, WPARAM w, LPARAM l, LRESULT& r) {
            r = (Target<Handler>(t).*Handler)(w, l);
            return true;
          }};
}

template <auto Handler>
constexpr MessageEntry Command(UINT code, UINT id) {
  return {WM_COMMAND, WM_COMMAND, code, id, [](CCmdTarget& t, UINT, WPARAM, LPARAM, LRESULT& r) {
            (Target<Handler>(t).*Handler)();
            r = 0;
            return true;
          }};
}

template <auto Handler>
constexpr MessageEntry Notify(UINT code, UINT id) {
  return {WM_NOTIFY, WM_NOTIFY, code, id, [](CCmdTarget& t, UINT, WPARAM, LPARAM l, LRESULT& r) {
            // Set before the call, because the handler may write its own result through the
            // pointer.
            r = 0;
            (Target<Handler>(t).*Handler)(reinterpret_cast<NMHDR*>(l), &r);
            return true;
          }};
}

// All control-colour messages, WM_CTLCOLORMSGBOX (kind 0) to WM_CTLCOLORSTATIC (kind 6).
template <auto Handler>
constexpr MessageEntry CtlColorEntry() {
  return {WM_CTLCOLORMSGBOX, WM_CTLCOLORSTATIC, 0, 0, [](CCmdTarget& t, UINT m, WPARAM w, LPARAM l, LRESULT& r) {
            CDC dc = CDC::Borrow(reinterpret_cast<HDC>(w));
            CTempWnd temp(reinterpret_cast<HWND>(l));
            // The system paints with the returned brush after the handler is done, so the brush
            // must outlive this call.
            r = reinterpret_cast<LRESULT>(
                (Target<Handler>(t).*Handler)(&dc, ResolveWnd(reinterpret_cast<HWND>(l), temp), m - WM_CTLCOLORMSGBOX));
            return true;
          }};
}

}  // namespace classlib

// Each macro ends in a comma because it expands to one element of the entries array, which
// END_MESSAGE_MAP closes with an empty entry.
#define ON_WM_PAINT() ::classlib::Void<&ThisClass::OnPaint>(WM_PAINT),
#define ON_WM_DESTROY() ::classlib::Void<&ThisClass::OnDestroy>(WM_DESTROY),
#define ON_WM_CLOSE() ::classlib::Void<&ThisClass::OnClose>(WM_CLOSE),
#define ON_WM_SYSCOLORCHANGE() ::classlib::Void<&ThisClass::OnSysColorChange>(WM_SYSCOLORCHANGE),
#define ON_WM_ERASEBKGND() ::classlib::EraseBkgnd<&ThisClass::OnEraseBkgnd>(),
#define ON_WM_LBUTTONDOWN() ::classlib::Mouse<&ThisClass::OnLButtonDown>(WM_LBUTTONDOWN),
#define ON_WM_LBUTTONUP() ::classlib::Mouse<&ThisClass::OnLButtonUp>(WM_LBUTTONUP),
#define ON_WM_LBUTTONDBLCLK() ::classlib::Mouse<&ThisClass::OnLButtonDblClk>(WM_LBUTTONDBLCLK),
#define ON_WM_MOUSEMOVE() ::classlib::Mouse<&ThisClass::OnMouseMove>(WM_MOUSEMOVE),
#define ON_WM_KILLFOCUS() ::classlib::KillFocus<&ThisClass::OnKillFocus>(),
#define ON_WM_KEYDOWN() ::classlib::KeyDown<&ThisClass::OnKeyDown>(),
#define ON_WM_SETCURSOR() ::classlib::SetCursor<&ThisClass::OnSetCursor>(),
#define ON_WM_TIMER() ::classlib::Timer<&ThisClass::OnTimer>(),
#define ON_WM_SYSCOMMAND() ::classlib::SysCommand<&ThisClass::OnSysCommand>(),
#define ON_WM_QUERYDRAGICON() ::classlib::QueryDragIcon<&ThisClass::OnQueryDragIcon>(),
#define ON_WM_CTLCOLOR() ::classlib::CtlColorEntry<&ThisClass::OnCtlColor>(),
#define ON_MESSAGE(message, handler) ::classlib::Message<handler>(message),
// BN_CLICKED is 0 too, so this also matches a click on a button with the same id.
#define ON_COMMAND(id, handler) ::classlib::Command<handler>(0, id),
#define ON_BN_CLICKED(id, handler) ::classlib::Command<handler>(BN_CLICKED, id),
#define ON_NOTIFY(code, id, handler) ::classlib::Notify<handler>(code, id),
