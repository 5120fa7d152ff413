// A DLL someone plants beside our programs, under the name of a system DLL they would look for
// there (COMCTL32.DLL, msi.dll, ...). Whenever a process loads it, it appends one line to
// "planted-dll-loaded.txt" in its own folder: its file name and the program that loaded it. It
// exports the Common Controls functions a program of ours could import, so that such a program
// would go on running with it (InitCommonControlsEx does nothing, _TrackMouseEvent is user32's).
#include <windows.h>

#include <string>

namespace {

std::wstring ModuleFile(HMODULE module) {
  wchar_t path[MAX_PATH] = {};
  const DWORD length = ::GetModuleFileNameW(module, path, MAX_PATH);
  return std::wstring(path, length < MAX_PATH ? length : 0);
}

void NoteLoad(HMODULE self) {
  const std::wstring own = ModuleFile(self);
  const std::size_t slash = own.find_last_of(L'\\');
  if (slash == std::wstring::npos) return;
  const std::wstring line = own.substr(slash + 1) + L"\t" + ModuleFile(nullptr) + L"\r\n";
  const HANDLE file =
      ::CreateFileW((own.substr(0, slash + 1) + L"planted-dll-loaded.txt").c_str(), FILE_APPEND_DATA,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  char utf8[2 * MAX_PATH * 3] = {};
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, line.c_str(), static_cast<int>(line.size()), utf8,
                                         static_cast<int>(sizeof(utf8)), nullptr, nullptr);
  DWORD written = 0;
  if (size > 0) ::WriteFile(file, utf8, static_cast<DWORD>(size), &written, nullptr);
  ::CloseHandle(file);
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) NoteLoad(self);
  return TRUE;
}

extern "C" __declspec(dllexport) BOOL WINAPI InitCommonControlsEx(const void*) { return TRUE; }

extern "C" __declspec(dllexport) BOOL WINAPI _TrackMouseEvent(LPTRACKMOUSEEVENT track) {
  return ::TrackMouseEvent(track);
}
