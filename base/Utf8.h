#pragma once
// Windows' UTF-16 texts as UTF-8 and back: what our console output, reports and options use.
//
// Example: std::printf("%s\n", ToUtf8(path).c_str());
//          const std::wstring wide = FromUtf8(argument);
#include <windows.h>

#include <string>
#include <string_view>

// Empty for an empty text or one Windows cannot convert.
inline std::string ToUtf8(std::wstring_view text) {
  const int length = static_cast<int>(text.size());
  const int size = length ? ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr) : 0;
  if (size <= 0) return {};
  std::string narrow(static_cast<size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, narrow.data(), size, nullptr, nullptr);
  return narrow;
}

inline std::wstring FromUtf8(std::string_view text) {
  const int length = static_cast<int>(text.size());
  const int size = length ? ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0) : 0;
  if (size <= 0) return {};
  std::wstring wide(static_cast<size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, wide.data(), size);
  return wide;
}
