/*
 * Converts in two calls, the first to learn the size and the second to fill the string.
 */
#include "Utf8.h"

#include <windows.h>

std::string ToUtf8(const wchar_t* text) {
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  // The size counts the terminator, so 1 is an empty text and 0 a failed conversion; both give an
  // empty string.
  if (size <= 1) return {};
  std::string narrow(static_cast<size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow.data(), size, nullptr, nullptr);
  narrow.pop_back();  // the terminator
  return narrow;
}
