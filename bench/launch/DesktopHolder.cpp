// Keeps the session's desktop in use while the launch benchmark runs. Wine ends its desktop
// process about a second after the last program that used it has gone, and starts it again for
// the next one; a launch would then pay for that start or not, depending on how long the one
// before it took. A user's desktop is always there, so the benchmark keeps it there too: this
// program holds one hidden window until it is ended.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  HWND window = ::CreateWindowExW(0, L"STATIC", L"bench desktop holder", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                  nullptr, nullptr);
  if (window == nullptr) return 1;
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) ::DispatchMessageW(&message);
  return 0;
}
