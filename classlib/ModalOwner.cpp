#include "ModalOwner.h"

#include "App.h"

namespace {

// The application's main window, once it has one (a main dialog has none until it opens).
HWND MainWindow() {
  const CWinApp* app = AfxGetApp();
  if (app == nullptr || app->m_pMainWnd == nullptr) return nullptr;
  HWND window = app->m_pMainWnd->GetSafeHwnd();
  return ::IsWindow(window) ? window : nullptr;
}

// A popup cannot be owned by a child window: the child's nearest non-child ancestor instead.
HWND NonChild(HWND window) {
  while (window != nullptr && (::GetWindowLongW(window, GWL_STYLE) & WS_CHILD)) window = ::GetParent(window);
  return window;
}

// The window at the top of the chain of parents and owners.
HWND TopLevel(HWND window) {
  for (HWND above = window; above != nullptr; above = ::GetParent(above)) window = above;
  return window;
}

// A window of this process: only such a window may own our dialog. Wine can report another
// process's window as the active one of a new process (one that is closing when the program
// starts); a dialog given it as its owner is not made at all (ERROR_INVALID_WINDOW_HANDLE).
HWND OfThisProcess(HWND window) {
  DWORD process = 0;
  if (window == nullptr || !::GetWindowThreadProcessId(window, &process)) return nullptr;
  return process == ::GetCurrentProcessId() ? window : nullptr;
}

}  // namespace

ModalOwner::ModalOwner(HWND parent) {
  HWND owner = parent;
  if (owner == nullptr) owner = MainWindow();
  if (owner == nullptr) owner = OfThisProcess(::GetActiveWindow());
  owner = NonChild(owner);
  if (owner == nullptr) return;
  // Without a given parent, the dialog goes above whatever popup the owner has open last.
  if (parent == nullptr) owner = ::GetLastActivePopup(owner);
  m_owner = owner;

  HWND top = TopLevel(owner);
  if (top != owner && ::IsWindowEnabled(top)) {
    ::EnableWindow(top, FALSE);
    m_disabledTop = top;
  }
}

ModalOwner::~ModalOwner() {
  if (m_disabledTop != nullptr && ::IsWindow(m_disabledTop)) ::EnableWindow(m_disabledTop, TRUE);
  // The dialog manager enabled the owner again before the dialog went; make sure it is the
  // window the user works with again.
  if (m_owner != nullptr && ::IsWindow(m_owner) && ::IsWindowEnabled(m_owner)) ::SetActiveWindow(m_owner);
}
