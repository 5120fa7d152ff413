#pragma once
// The full path of a module's file (by default this process's executable), however long it is,
// and a program's name as its file gives it.
//
// Example: if (const auto path = ModulePath()) { ... folder of *path ... }
#include <windows.h>

#include <optional>
#include <string>

#include "PathParts.h"

inline std::optional<std::wstring> ModulePath(HMODULE module = nullptr) {
  // Grow the buffer until the path fits: a truncated path would name the wrong folder.
  for (DWORD capacity = MAX_PATH; capacity <= 32768; capacity *= 2) {
    std::wstring buffer(capacity, L'\0');
    const DWORD length = ::GetModuleFileNameW(module, buffer.data(), capacity);
    if (length == 0) return std::nullopt;
    if (length < capacity) {
      buffer.resize(length);
      return buffer;
    }
  }
  return std::nullopt;
}

// The module's file name without folder and extension ("Corvana"); empty when unknown.
inline std::wstring ProgramName(HMODULE module = nullptr) {
  const std::wstring path = ModulePath(module).value_or(L"");
  std::wstring name(FileNameOfPath(path));
  if (const size_t dot = name.rfind(L'.'); dot != std::wstring::npos) name.erase(dot);
  return name;
}
