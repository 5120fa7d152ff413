// The two parts of a Windows path: the folder and the file's name. Windows takes '/' as well as
// '\' between the parts, so both split a path here.
//
// Example: FolderOfPath(L"C:\\Program Files\\Corvana\\Corvana.exe") == L"C:\\Program Files\\Corvana"
//          FileNameOfPath(L"C:\\Program Files\\Corvana\\Corvana.exe") == L"Corvana.exe"
#pragma once

#include <string_view>

inline constexpr std::wstring_view kPathSeparators = L"\\/";

// Everything before the last separator; empty when there is none.
inline std::wstring_view FolderOfPath(std::wstring_view path) {
  const size_t separator = path.find_last_of(kPathSeparators);
  return separator == std::wstring_view::npos ? std::wstring_view() : path.substr(0, separator);
}

// Everything after the last separator; the whole path when there is none.
inline std::wstring_view FileNameOfPath(std::wstring_view path) {
  const size_t separator = path.find_last_of(kPathSeparators);
  return separator == std::wstring_view::npos ? path : path.substr(separator + 1);
}
