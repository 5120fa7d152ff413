#pragma once
// Static, per-class message tables that chain to the base class's table.
//
//   // in the class:           DECLARE_MESSAGE_MAP()
//   // in the .cpp:
//   BEGIN_MESSAGE_MAP(CMyDialog, CDialog)
//     ON_WM_PAINT()
//     ON_BN_CLICKED(1014, &CMyDialog::OnClose)
//   END_MESSAGE_MAP()
//
// Each entry carries a small thunk that decodes WPARAM/LPARAM once, in one place, and calls the
// handler with typed arguments. Dispatch walks the most derived table first, then the base's.
#include <windows.h>

#include <cstddef>

class CCmdTarget;

namespace classlib {

// Returns true when the handler took the message; result receives its LRESULT.
using MessageThunk = bool (*)(CCmdTarget& target, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);

struct MessageEntry {
  UINT message = 0;  // first message of the range the entry handles
  UINT messageLast = 0;
  UINT code = 0;  // WM_COMMAND / WM_NOTIFY: the notification code and control id to match
  UINT id = 0;
  MessageThunk thunk = nullptr;  // null ends a table
};

struct MessageMap {
  const MessageMap* (*base)();  // null at the root
  const MessageEntry* entries;
};

// Messages reflected from a parent to the child they concern arrive at the child as this base
// plus the original message.
constexpr UINT kReflectBase = 0xBC00;

}  // namespace classlib

#define DECLARE_MESSAGE_MAP()                               \
 public:                                                    \
  static const ::classlib::MessageMap* GetThisMessageMap(); \
  const ::classlib::MessageMap* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                                  \
  const ::classlib::MessageMap* theClass::GetMessageMap() const { return GetThisMessageMap(); } \
  const ::classlib::MessageMap* theClass::GetThisMessageMap() {                                 \
    using ThisClass [[maybe_unused]] = theClass;                                                \
    using TheBaseClass = baseClass;                                                             \
    static const ::classlib::MessageEntry entries[] = {
#define END_MESSAGE_MAP()                                                             \
  ::classlib::MessageEntry {}                                                         \
  }                                                                                   \
  ;                                                                                   \
  static const ::classlib::MessageMap map{&TheBaseClass::GetThisMessageMap, entries}; \
  return &map;                                                                        \
  }
