#pragma once
// The window a modal dialog belongs to while it runs.
//
// A dialog made without a parent is owned by the application's main window, or else by the
// thread's active window, so that it is modal to it: the dialog manager disables the owner for
// as long as the dialog shows. When the owner is not itself top-level (a dialog opened from a
// popup over the main window), the top-level window is disabled as well. On leaving, what was
// disabled here is enabled again and the owner becomes the active window again.
//
// Example: ModalOwner owner(parentOrNull);
//          DialogBoxParamW(..., owner.Get(), ...);
#include <windows.h>

class ModalOwner {
 public:
  // parent: the window given to the dialog, or null.
  explicit ModalOwner(HWND parent);
  ModalOwner(const ModalOwner&) = delete;
  ModalOwner& operator=(const ModalOwner&) = delete;
  ~ModalOwner();

  HWND Get() const { return m_owner; }

 private:
  HWND m_owner = nullptr;
  HWND m_disabledTop = nullptr;  // a top-level window above the owner that we disabled
};
