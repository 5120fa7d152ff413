#include "Wnd.h"

#include <mutex>
#include <unordered_map>
#include <vector>

#include "App.h"

// ---- CWindow ------------------------------------------------------------------------------

void CWindow::GetWindowText(CString& text) const {
  const int length = ::GetWindowTextLengthW(m_hWnd);
  std::wstring buffer(static_cast<size_t>(length) + 1, L'\0');
  const int copied = ::GetWindowTextW(m_hWnd, buffer.data(), length + 1);
  buffer.resize(static_cast<size_t>(copied > 0 ? copied : 0));
  text = CString(std::move(buffer));
}

void CWindow::ScreenToClient(LPRECT rect) const {
  ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<LPPOINT>(rect), 2);
}

BOOL CWindow::ModifyLong(int index, DWORD remove, DWORD add, UINT flags) {
  const DWORD before = static_cast<DWORD>(::GetWindowLongW(m_hWnd, index));
  const DWORD after = (before & ~remove) | add;
  if (before == after) return FALSE;
  ::SetWindowLongW(m_hWnd, index, static_cast<LONG>(after));
  if (flags != 0)
    ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | flags);
  return TRUE;
}

void CWindow::CenterWindow(HWND alternateOwner) {
  HWND owner = alternateOwner ? alternateOwner : ::GetWindow(m_hWnd, GW_OWNER);
  RECT area{};
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  ::GetMonitorInfoW(::MonitorFromWindow(m_hWnd, MONITOR_DEFAULTTOPRIMARY), &monitor);
  if (owner && ::IsWindowVisible(owner) && !::IsIconic(owner)) {
    ::GetWindowRect(owner, &area);
  } else {
    area = monitor.rcWork;
  }
  RECT self{};
  ::GetWindowRect(m_hWnd, &self);
  const int width = self.right - self.left;
  const int height = self.bottom - self.top;
  int x = (area.left + area.right - width) / 2;
  int y = (area.top + area.bottom - height) / 2;
  // Keep the whole window on the work area when it fits.
  const RECT& work = monitor.rcWork;
  if (x + width > work.right) x = work.right - width;
  if (x < work.left) x = work.left;
  if (y + height > work.bottom) y = work.bottom - height;
  if (y < work.top) y = work.top;
  ::SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// ---- CCmdTarget ---------------------------------------------------------------------------

const classlib::MessageMap* CCmdTarget::GetThisMessageMap() {
  static const classlib::MessageEntry entries[] = {classlib::MessageEntry{}};
  static const classlib::MessageMap map{nullptr, entries};
  return &map;
}

const classlib::MessageMap* CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

bool CCmdTarget::Dispatch(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  UINT code = 0;
  UINT id = 0;
  if (message == WM_COMMAND) {
    code = HIWORD(wParam);
    id = LOWORD(wParam);
  } else if (message == WM_NOTIFY && lParam != 0) {
    const auto* header = reinterpret_cast<const NMHDR*>(lParam);
    code = header->code;
    id = static_cast<UINT>(header->idFrom);
  }
  for (const classlib::MessageMap* map = GetMessageMap(); map != nullptr; map = map->base ? map->base() : nullptr) {
    for (const classlib::MessageEntry* entry = map->entries; entry->thunk != nullptr; ++entry) {
      if (message < entry->message || message > entry->messageLast) continue;
      if ((message == WM_COMMAND || message == WM_NOTIFY) && (entry->code != code || entry->id != id)) continue;
      if (entry->thunk(*this, message, wParam, lParam, result)) return true;
    }
  }
  return false;
}

// ---- CWnd binding -------------------------------------------------------------------------

namespace {

// A bound window: its object, and the window procedure ours replaced, which gets every message
// the object leaves to the default handling.
struct Binding {
  CWnd* object = nullptr;  // null once unbound while another procedure sat on top of ours
  WNDPROC previous = nullptr;
};

// The bindings of this process's windows. They are looked up for every message, so they are kept
// in the process: a window property, or the common controls' subclass list (which lives in one),
// costs a round trip to the window server per message under Wine, about 35 microseconds each.
class BindingTable {
 public:
  Binding Find(HWND window) {
    const std::lock_guard lock(m_lock);
    const auto found = m_bindings.find(window);
    return found == m_bindings.end() ? Binding{} : found->second;
  }
  void Set(HWND window, const Binding& binding) {
    const std::lock_guard lock(m_lock);
    m_bindings[window] = binding;
  }
  void Erase(HWND window) {
    const std::lock_guard lock(m_lock);
    m_bindings.erase(window);
  }

 private:
  std::mutex m_lock;
  std::unordered_map<HWND, Binding> m_bindings;
};

// Never destroyed: windows can still get messages while the program's statics are destroyed.
BindingTable& Bindings() {
  static BindingTable* const table = new BindingTable;
  return *table;
}

LRESULT CallPrevious(const Binding& binding, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return binding.previous ? ::CallWindowProcW(binding.previous, window, message, wParam, lParam)
                          : ::DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

struct WndBinding {
  static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    const Binding binding = Bindings().Find(window);
    CWnd* self = binding.object;
    if (message == WM_NCDESTROY) {
      const LRESULT result = CallPrevious(binding, window, message, wParam, lParam);
      Bindings().Erase(window);
      if (self != nullptr) self->Unbind();
      return result;
    }
    if (self == nullptr) return CallPrevious(binding, window, message, wParam, lParam);
    const CWnd::CurrentMessage saved = self->m_current;
    self->m_current = {message, wParam, lParam};
    LRESULT result = 0;
    try {
      result = self->WindowProc(message, wParam, lParam);
    } catch (...) {
      // No exception may cross the window procedure; the message gets its default handling.
      result = CallPrevious(binding, window, message, wParam, lParam);
    }
    self->m_current = saved;
    return result;
  }
};

CWnd::~CWnd() {
  // Unbind first, then destroy what we own.
  HWND window = m_hWnd;
  const bool owns = m_ownsWindow;
  Unbind();
  if (owns && window && ::IsWindow(window)) ::DestroyWindow(window);
}

CWnd* CWnd::FromHandlePermanent(HWND window) { return window ? Bindings().Find(window).object : nullptr; }

CWnd* ResolveWnd(HWND window, CTempWnd& temp) {
  if (window == nullptr) return nullptr;
  if (CWnd* bound = CWnd::FromHandlePermanent(window)) return bound;
  return &temp;
}

bool CWnd::Bind(HWND window) {
  if (m_bound || window == nullptr || FromHandlePermanent(window) != nullptr) return false;
  if (const Binding earlier = Bindings().Find(window); earlier.previous != nullptr) {
    // Our procedure is still in the window's chain from an earlier binding: this object takes it.
    Bindings().Set(window, {this, earlier.previous});
  } else {
    // Recorded before our procedure goes in, so that it finds the binding from its first message.
    const auto previous = reinterpret_cast<WNDPROC>(::GetWindowLongPtrW(window, GWLP_WNDPROC));
    if (previous == nullptr) return false;  // not a window of this process
    Bindings().Set(window, {this, previous});
    if (::SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&WndBinding::Proc)) == 0) {
      Bindings().Erase(window);
      return false;
    }
  }
  m_hWnd = window;
  m_bound = true;
  return true;
}

void CWnd::Unbind() {
  if (m_bound && m_hWnd) {
    const Binding binding = Bindings().Find(m_hWnd);
    if (binding.object == this) {
      // Our procedure comes out only from the top of the chain; under another one it stays and
      // passes every message on until the window is destroyed.
      const auto current = reinterpret_cast<WNDPROC>(::GetWindowLongPtrW(m_hWnd, GWLP_WNDPROC));
      if (current == &WndBinding::Proc) {
        ::SetWindowLongPtrW(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(binding.previous));
        Bindings().Erase(m_hWnd);
      } else if (!::IsWindow(m_hWnd)) {
        Bindings().Erase(m_hWnd);
      } else {
        Bindings().Set(m_hWnd, {nullptr, binding.previous});
      }
    }
  }
  m_bound = false;
  m_ownsWindow = false;
  m_hWnd = nullptr;
}

BOOL CWnd::SubclassWindow(HWND window) {
  if (m_bound || window == nullptr || FromHandlePermanent(window) != nullptr) return FALSE;
  m_hWnd = window;
  PreSubclassWindow();
  if (!Bind(window)) {
    m_hWnd = nullptr;
    return FALSE;
  }
  return TRUE;
}

BOOL CWnd::SubclassDlgItem(UINT id, CWindow parent) {
  return SubclassWindow(::GetDlgItem(parent, static_cast<int>(id)));
}

HWND CWnd::UnsubclassWindow() {
  HWND window = m_hWnd;
  Unbind();
  return window;
}

BOOL CWnd::CreateEx(DWORD exStyle, const wchar_t* className, const wchar_t* title, DWORD style, const RECT& rect,
                    HWND parent, UINT id) {
  const HMENU menuOrId = (style & WS_CHILD) ? reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)) : nullptr;
  HWND window = ::CreateWindowExW(exStyle, className, title, style, rect.left, rect.top, rect.right - rect.left,
                                  rect.bottom - rect.top, parent, menuOrId, AfxGetInstanceHandle(), nullptr);
  if (window == nullptr) return FALSE;
  if (!SubclassWindow(window)) {
    ::DestroyWindow(window);
    return FALSE;
  }
  m_ownsWindow = true;
  return TRUE;
}

LRESULT CWnd::Default() {
  return CallPrevious(Bindings().Find(m_hWnd), m_hWnd, m_current.message, m_current.wParam, m_current.lParam);
}

// ---- dispatch -----------------------------------------------------------------------------

bool CWnd::ReflectToChild(HWND child, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  if (child == nullptr || child == m_hWnd) return false;
  CWnd* bound = FromHandlePermanent(child);
  return bound != nullptr && bound->OnChildNotify(message, wParam, lParam, &result);
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (Dispatch(message, wParam, lParam, result)) return result;

  // Messages about a child control go back to the control when it is bound to an object.
  switch (message) {
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      if (item && item->CtlType != ODT_MENU && ReflectToChild(item->hwndItem, message, wParam, lParam, result)) {
        return result;
      }
      break;
    }
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
      if (ReflectToChild(reinterpret_cast<HWND>(lParam), message, wParam, lParam, result)) return result;
      break;
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lParam);
      if (header && ReflectToChild(header->hwndFrom, message, wParam, lParam, result)) return result;
      break;
    }
    case WM_COMMAND:
      if (lParam != 0 && ReflectToChild(reinterpret_cast<HWND>(lParam), message, wParam, lParam, result)) {
        return result;
      }
      if (OnCommand(wParam, lParam)) return 0;
      break;
    default: break;
  }
  return Default();
}

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM lParam) {
  // Commands nobody in the window took are offered to the application object.
  LRESULT result = 0;
  CWinApp* app = AfxGetApp();
  return app != nullptr && app->Dispatch(WM_COMMAND, wParam, lParam, result);
}

bool CWnd::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  LRESULT local = 0;
  if (!Dispatch(classlib::kReflectBase + message, wParam, lParam, local)) return false;
  if (result) *result = local;
  return true;
}

HBRUSH CWnd::OnCtlColor(CDC*, CWnd* control, UINT) {
  LRESULT result = 0;
  if (control && ReflectToChild(control->m_hWnd, m_current.message, m_current.wParam, m_current.lParam, result)) {
    return reinterpret_cast<HBRUSH>(result);
  }
  return reinterpret_cast<HBRUSH>(Default());
}

BEGIN_MESSAGE_MAP(CWnd, CCmdTarget)
END_MESSAGE_MAP()
