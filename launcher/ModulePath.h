#pragma once
// The full path of this process's executable, however long it is.
#include <windows.h>

#include <optional>
#include <string>

inline std::optional<std::wstring> OwnModulePath() {
  // Grow the buffer until the path fits: a truncated path would name the wrong folder.
  for (DWORD capacity = MAX_PATH; capacity <= 32768; capacity *= 2) {
    std::wstring buffer(capacity, L'\0');
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), capacity);
    if (length == 0) return std::nullopt;
    if (length < capacity) {
      buffer.resize(length);
      return buffer;
    }
  }
  return std::nullopt;
}
