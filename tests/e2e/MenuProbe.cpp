// Loaded into the scanner's process by corvana-inspect (a message hook of the scanner's GUI
// thread), because a window's system menu can only be read from inside the process that owns
// it. On the inspector's request message it writes every item of the window's system menu, one
// line each ("separator" or "item ID TEXT", UTF-16), into the inspector's shared memory and
// signals the inspector's event.
#include <windows.h>

#include <cwchar>
#include <iterator>

#include "Handles.h"
#include "MenuProbe.h"

namespace {

void WriteSystemMenu(HWND window, wchar_t* out) {
  constexpr size_t capacity = kMenuProbeBytes / sizeof(wchar_t);
  size_t used = 0;
  out[0] = L'\0';
  HMENU menu = ::GetSystemMenu(window, FALSE);
  const int count = menu ? ::GetMenuItemCount(menu) : 0;
  for (int i = 0; i < count && used < capacity; ++i) {
    MENUITEMINFOW info{};
    info.cbSize = sizeof(info);
    wchar_t text[128] = {};
    info.fMask = MIIM_FTYPE | MIIM_ID | MIIM_STRING;
    info.dwTypeData = text;
    info.cch = static_cast<UINT>(std::size(text));
    ::GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info);
    const int written = (info.fType & MFT_SEPARATOR)
                            ? std::swprintf(out + used, capacity - used, L"separator\n")
                            : std::swprintf(out + used, capacity - used, L"item %u %ls\n", info.wID, text);
    if (written < 0) break;
    used += static_cast<size_t>(written);
  }
}

void DescribeSystemMenu(HWND window) {
  const KernelHandle mapping(::OpenFileMappingW(FILE_MAP_WRITE, FALSE, kMenuProbeMemory));
  const KernelHandle ready(::OpenEventW(EVENT_MODIFY_STATE, FALSE, kMenuProbeReady));
  if (!mapping || !ready) return;
  const MappedView<wchar_t> out(
      static_cast<wchar_t*>(::MapViewOfFile(mapping.get(), FILE_MAP_WRITE, 0, 0, kMenuProbeBytes)));
  if (out) WriteSystemMenu(window, out.get());
  ::SetEvent(ready.get());
}

}  // namespace

extern "C" __declspec(dllexport) LRESULT CALLBACK CorvanaMenuProbe(int code, WPARAM wParam, LPARAM lParam) {
  static const UINT request = ::RegisterWindowMessageW(kMenuProbeRequest);
  if (code == HC_ACTION && wParam == PM_REMOVE) {
    const MSG* message = reinterpret_cast<const MSG*>(lParam);
    if (message->message == request) DescribeSystemMenu(message->hwnd);
  }
  return ::CallNextHookEx(nullptr, code, wParam, lParam);
}
