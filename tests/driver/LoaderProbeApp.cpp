// vornak-loader-probe: a minimal program built like the scanner's start-up, for the loader
// tests. It creates the one CIoDriver exactly as the scanner does and writes what happened to
// the report file named on its command line, one "key=value" line each:
//   start=<tick>                         just before the driver object is created
//   box_caption=, box_text=, box_tick=   a message box that appeared (answered with OK)
//   opened=1, file=, path=, access_is_device=, read_fb_0=, read_fa_90=   after a successful gate
// It exits with 10 when the driver object was created, and through the gate's exit(0) otherwise.
#include <afxwin.h>
#include <process.h>

#include <cstdio>
#include <string>

#include "IoDriver.h"
#include "ReadPciConfig.h"

namespace {

constexpr int kExitOpened = 10;

std::wstring g_reportPath;
CRITICAL_SECTION g_reportLock;

void Report(const std::wstring& line) {
  ::EnterCriticalSection(&g_reportLock);
  if (FILE* file = ::_wfopen(g_reportPath.c_str(), L"a")) {
    std::fprintf(file, "%ls\n", line.c_str());
    std::fclose(file);
  }
  ::LeaveCriticalSection(&g_reportLock);
}

std::wstring Hex(DWORD value) {
  wchar_t text[16];
  std::swprintf(text, 16, L"%08lX", value);
  return text;
}

BOOL CALLBACK FindOurMessageBox(HWND window, LPARAM found) {
  DWORD process = 0;
  ::GetWindowThreadProcessId(window, &process);
  wchar_t className[32] = {};
  ::GetClassNameW(window, className, 32);
  if (process == ::GetCurrentProcessId() && std::wstring(className) == L"#32770" && ::IsWindowVisible(window)) {
    *reinterpret_cast<HWND*>(found) = window;
    return FALSE;
  }
  return TRUE;
}

// Plays the user: reports the first message box of this process and presses its OK button.
unsigned __stdcall AnswerMessageBox(void*) {
  for (int i = 0; i < 3000; ++i) {
    HWND box = nullptr;
    ::EnumWindows(FindOurMessageBox, reinterpret_cast<LPARAM>(&box));
    if (box) {
      const ULONGLONG seen = ::GetTickCount64();
      wchar_t caption[256] = {}, text[256] = {};
      ::GetWindowTextW(box, caption, 256);
      ::GetDlgItemTextW(box, 0xFFFF, text, 256);  // the message box's text control
      Report(L"box_caption=" + std::wstring(caption));
      Report(L"box_text=" + std::wstring(text));
      Report(L"box_tick=" + std::to_wstring(seen));
      ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
      return 0;
    }
    ::Sleep(5);
  }
  return 1;
}

class CLoaderProbeApp : public CWinApp {
 public:
  BOOL InitInstance() override {
    if (__argc < 2) return FALSE;
    g_reportPath = __wargv[1];
    ::InitializeCriticalSection(&g_reportLock);
    // The watcher runs on by itself; its handle is not needed.
    const KernelHandle watcher(
        reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, AnswerMessageBox, nullptr, 0, nullptr)));

    // The scanner's start-up, in its order: the common controls, then the driver.
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_WIN95_CLASSES};
    ::InitCommonControlsEx(&controls);
    Report(L"start=" + std::to_wstring(::GetTickCount64()));
    auto* driver = new CIoDriver;  // kept for the life of the process, as in the scanner
    Report(L"opened=1");
    Report(L"file=" + std::wstring(driver->m_szDriverFile));
    Report(L"path=" + std::wstring(driver->m_szDriverPath));
    Report(L"access_is_device=" + std::to_wstring(driver->m_hAccess == driver->m_hDevice.get()));
    DWORD value = 0xEEEEEEEE;
    ReadPciConfig(driver->m_hAccess, 0xFB, 0, &value);
    Report(L"read_fb_0=" + Hex(value));
    value = 0xEEEEEEEE;
    ReadPciConfig(driver->m_hAccess, 0xFA, 0x90, &value);
    Report(L"read_fa_90=" + Hex(value));
    m_opened = true;
    return FALSE;
  }
  int ExitInstance() override { return m_opened ? kExitOpened : 1; }

 private:
  bool m_opened = false;
};

CLoaderProbeApp theApp;

}  // namespace
