// The NSIS setup's checks (packaging/Corvana.nsi), which it calls from this DLL in its plugins
// folder through the System plug-in, so that both installers decide by one implementation:
//
//   System::Call '$PLUGINSDIR\CorvanaSetupCheck.dll::CheckInstallFolder(w "$INSTDIR", w "$1", w .r2,
//                 i ${NSIS_MAX_STRLEN}) i .r0 ?u'
//
// Each returns 0 or setup's exit code and writes its message (or what it found) into `text`,
// which holds `size` characters. No C++ exception leaves them.
#include <windows.h>

#include <algorithm>
#include <string>

#include "InstallFolder.h"
#include "Running.h"
#include "SystemLibrary.h"

namespace {

constexpr int kErrorNotEnoughMemory = 8;

void CopyOut(const std::wstring& text, wchar_t* out, int size) {
  if (out == nullptr || size <= 0) return;
  const std::size_t count = std::min(text.size(), static_cast<std::size_t>(size - 1));
  text.copy(out, count);
  out[count] = L'\0';
}

std::wstring Text(const wchar_t* value) { return value == nullptr ? std::wstring() : std::wstring(value); }

template <typename Check>
int Guarded(wchar_t* out, int size, Check check) {
  try {
    std::wstring text;
    const int code = check(text);
    CopyOut(text, out, size);
    return code;
  } catch (...) {
    CopyOut(L"Corvana setup ran out of memory.", out, size);
    return kErrorNotEnoughMemory;
  }
}

}  // namespace

// Loaded into an elevated installer (Windows Installer's custom action server, the NSIS setup),
// the DLL first makes System32 that process's only DLL folder: what the installer and this DLL
// load later by name never comes from the setup's folder or the plugins folder.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) LoadLibrariesFromSystem32Only();
  return TRUE;
}

// Whether setup may install into `folder`: its own new folder under parents only administrators
// can change, or `lastInstallation` (the folder the last installation recorded, may be empty).
extern "C" __declspec(dllexport) int __stdcall CheckInstallFolder(const wchar_t* folder,
                                                                  const wchar_t* lastInstallation, wchar_t* text,
                                                                  int size) {
  return Guarded(text, size, [&](std::wstring& message) {
    return CheckInstallFolder(Text(folder), Text(lastInstallation), message);
  });
}

// Makes the folder (and the missing folders above it) with the rights of Program Files, or
// gives the last installation's folder those rights again.
extern "C" __declspec(dllexport) int __stdcall MakeInstallFolder(const wchar_t* folder, const wchar_t* lastInstallation,
                                                                 wchar_t* text, int size) {
  return Guarded(text, size, [&](std::wstring& message) {
    return MakeInstallFolder(Text(folder), Text(lastInstallation), message);
  });
}

// 0 when no program of ours runs that setup must wait for, else 32; `text` says what was found.
extern "C" __declspec(dllexport) int __stdcall CheckProgramsRunning(const wchar_t* folder, wchar_t* text, int size) {
  return Guarded(text, size, [&](std::wstring& found) {
    const setup_rules::RunningDecision decision = FindProgramsRunning(Text(folder));
    found = setup_rules::Describe(decision);
    return setup_rules::ExitCodeOf(decision.verdict);
  });
}
