// corvana-setup-check-host DLL FOLDER: loads setup's check DLL the way an installer that takes
// no care of its own loads a DLL from its plugins folder (by full path, the DLL's imports looked
// up beside it first), then calls its checks once each: CheckProgramsRunning for FOLDER (the
// Restart Manager's part) and the package's CheckSetupMayGoOn without an installation session
// (the Windows Installer part, whose calls then fail). Prints "running CODE TEXT" and "package
// CODE"; exits 0, or 125 when the DLL or a check cannot be found.
//
// Example (tests/e2e/test_planted_dll.py): wine corvana-setup-check-host.exe Z:\x\CorvanaSetupCheck.dll Z:\x
#include <windows.h>

#include <cstdio>

namespace {

constexpr int kCouldNotRun = 125;

using CheckProgramsRunningFn = int(__stdcall*)(const wchar_t*, wchar_t*, int);
using CheckSetupMayGoOnFn = UINT(__stdcall*)(ULONG);

template <typename Function>
Function Export(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: corvana-setup-check-host DLL FOLDER\n");
    return kCouldNotRun;
  }
  const HMODULE check = ::LoadLibraryExW(argv[1], nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (check == nullptr) {
    std::fprintf(stderr, "corvana-setup-check-host: cannot load the DLL (error %lu)\n", ::GetLastError());
    return kCouldNotRun;
  }
  const auto running = Export<CheckProgramsRunningFn>(check, "CheckProgramsRunning");
  const auto package = Export<CheckSetupMayGoOnFn>(check, "CheckSetupMayGoOn");
  if (running == nullptr || package == nullptr) {
    std::fprintf(stderr, "corvana-setup-check-host: the DLL lacks a check\n");
    return kCouldNotRun;
  }
  wchar_t text[1024] = {};
  const int code = running(argv[2], text, 1024);
  std::printf("running %d %ls\n", code, text);
  std::printf("package %u\n", package(0));
  return 0;
}
