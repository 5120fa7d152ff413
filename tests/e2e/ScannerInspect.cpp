// Reads what a person sees of a running scanner, for the main job's report and the end-to-end
// tests:
//   corvana-inspect report        window, verdict text, visible port pictures, animation, place
//   corvana-inspect close         asks the window to close (as Alt+F4 does)
//   corvana-inspect sysmenu       the last two items of the window's system menu
//   corvana-inspect command ID    sends WM_SYSCOMMAND ID (0x10 opens the About box)
//   corvana-inspect windows TITLE counts visible top-level windows with that title
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

constexpr wchar_t kTitle[] = L"Corvana";
constexpr int kVerdictId = 1006;
constexpr int kFirstPictureId = 1007;
constexpr int kAnimationId = 1013;

HWND FindScanner() {
  // The launcher's dialog has no title; the scanner's window is titled "Corvana".
  HWND window = ::FindWindowW(nullptr, kTitle);
  return window && ::IsWindowVisible(window) ? window : nullptr;
}

std::string Utf8(const std::wstring& text) {
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size > 0 ? size : 1), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), size, nullptr, nullptr);
  out.resize(out.size() - 1);
  return out;
}

std::wstring TextOf(HWND window) {
  wchar_t buffer[512] = {};
  ::GetWindowTextW(window, buffer, static_cast<int>(std::size(buffer)));
  return buffer;
}

// Child position in the parent's client coordinates.
RECT ClientPlace(HWND parent, HWND child) {
  RECT rect{};
  ::GetWindowRect(child, &rect);
  ::MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

int Report() {
  HWND window = FindScanner();
  if (!window) {
    std::printf("window: closed\n");
    return 0;
  }
  std::printf("window: open\n");
  std::printf("verdict: %s\n", Utf8(TextOf(::GetDlgItem(window, kVerdictId))).c_str());
  std::printf("pictures:");
  for (int port = 1; port <= 6; ++port) {
    if (::IsWindowVisible(::GetDlgItem(window, kFirstPictureId + port - 1))) std::printf(" %d", port);
  }
  std::printf("\n");
  HWND animation = ::GetDlgItem(window, kAnimationId);
  const RECT place = ClientPlace(window, animation);
  std::printf("animation: %ld %ld %ld %ld\n", place.left, place.top, place.right - place.left, place.bottom - place.top);
  POINT origin{0, 0};
  ::ClientToScreen(window, &origin);
  RECT client{};
  ::GetClientRect(window, &client);
  std::printf("client: %ld %ld %ld %ld\n", origin.x, origin.y, client.right, client.bottom);
  return 0;
}

int SystemMenu() {
  HWND window = FindScanner();
  if (!window) return 1;
  HMENU menu = ::GetSystemMenu(window, FALSE);
  const int count = menu ? ::GetMenuItemCount(menu) : 0;
  for (int i = count >= 2 ? count - 2 : 0; i < count; ++i) {
    MENUITEMINFOW info{};
    info.cbSize = sizeof(info);
    wchar_t text[128] = {};
    info.fMask = MIIM_FTYPE | MIIM_ID | MIIM_STRING;
    info.dwTypeData = text;
    info.cch = static_cast<UINT>(std::size(text));
    ::GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info);
    if (info.fType & MFT_SEPARATOR) {
      std::printf("separator\n");
    } else {
      std::printf("item %u %s\n", info.wID, Utf8(text).c_str());
    }
  }
  return 0;
}

int CountWindows(const wchar_t* title) {
  struct Search {
    const wchar_t* title;
    int count;
  } search{title, 0};
  ::EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        if (::IsWindowVisible(window) && TextOf(window) == s->title) ++s->count;
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  std::printf("%d\n", search.count);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring verb = argc > 1 ? argv[1] : L"report";
  if (verb == L"report") return Report();
  if (verb == L"sysmenu") return SystemMenu();
  if (verb == L"windows" && argc > 2) return CountWindows(argv[2]);
  HWND window = FindScanner();
  if (verb == L"close") return window && ::PostMessageW(window, WM_CLOSE, 0, 0) ? 0 : 1;
  if (verb == L"command" && argc > 2) {
    const auto id = static_cast<WPARAM>(std::wcstoul(argv[2], nullptr, 0));
    return window && ::PostMessageW(window, WM_SYSCOMMAND, id, 0) ? 0 : 1;
  }
  std::fprintf(stderr, "usage: corvana-inspect report|close|sysmenu|command ID|windows TITLE\n");
  return 2;
}
