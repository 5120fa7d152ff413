// Where the programs load DLLs from: System32 only (and, for a DLL a manifest names, the
// side-by-side store), never the program's own folder, the current folder or PATH. Windows looks
// in the program's folder first for every DLL that is not a KnownDLL, and that folder may be one
// a user can write (the zip unpacked in Downloads): a DLL planted there would run with the
// administrator rights the scanner is started with.
//
// So the programs import only KnownDLLs, make System32 the process's only DLL folder before
// anything else runs (SystemDllsFirst.cpp; a DLL in its DllMain), and load every other system DLL
// on use, from System32 only. Not even the Common Controls that the launcher's manifest takes from
// the side-by-side store are imported: the DLLs they import would be looked for in the program's
// folder before the program could restrict anything.
//
// Example: using InitFn = decltype(&::InitCommonControlsEx);
//          if (const auto init = SystemFunction<InitFn>(L"comctl32.dll", "InitCommonControlsEx")) init(&controls);
#pragma once

#include <windows.h>

#include <string>

#include "LookUpFunction.h"

// LOAD_LIBRARY_SEARCH_SYSTEM32, declared by newer SDKs only.
inline constexpr DWORD kLoadLibrarySearchSystem32 = 0x00000800;

// Makes System32 the only folder that LoadLibrary looks in when it is given a plain name: our own
// calls, and those the system's DLLs make later (uxtheme, dwmapi, version, cryptbase...). Windows 7
// has SetDefaultDllDirectories only with update KB2533623; without it the current folder at least
// is taken out of the search. True when System32 is the only folder.
inline bool LoadLibrariesFromSystem32Only() {
  using SetDefaultDirectoriesFn = BOOL(WINAPI*)(DWORD);
  const auto setDefault =
      LookUpFunction<SetDefaultDirectoriesFn>(::GetModuleHandleW(L"kernel32"), "SetDefaultDllDirectories");
  if (setDefault && setDefault(kLoadLibrarySearchSystem32)) return true;
  ::SetDllDirectoryW(L"");
  return false;
}

// The system DLL `name`, from System32 (for a 32-bit program on 64-bit Windows: SysWOW64, where
// Windows redirects System32) or, where the program's manifest names its assembly, from the
// side-by-side store (the launcher's Common Controls 6); the DLLs it imports come from there too.
// Null when it cannot be loaded. Never freed: what it serves is looked up once and kept.
inline HMODULE LoadSystemLibrary(const wchar_t* name) {
  if (const HMODULE module = ::LoadLibraryExW(name, nullptr, kLoadLibrarySearchSystem32)) return module;
  // Windows 7 without KB2533623 knows no search flags: System32's file by its full path, its
  // imports looked up in System32 first (a manifest's assembly is then not used).
  wchar_t folder[MAX_PATH] = {};
  const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return nullptr;
  const std::wstring path = std::wstring(folder, length) + L"\\" + name;
  return ::LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

// A function of a System32 DLL, loaded on first use; null when either is missing.
template <typename Function>
Function SystemFunction(const wchar_t* library, const char* name) {
  return LookUpFunction<Function>(LoadSystemLibrary(library), name);
}
