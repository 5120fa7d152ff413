#include "TracePlace.h"

#include <windows.h>

namespace trace {
namespace {

std::wstring_view FolderOf(std::wstring_view path) {
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring_view::npos ? std::wstring_view() : path.substr(0, slash);
}

bool SameText(std::wstring_view a, std::wstring_view b) {
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

}  // namespace

bool TraceAllowedAt(std::wstring_view tracePath, std::wstring_view programPath, bool elevated) {
  if (!elevated) return true;
  const std::wstring_view folder = FolderOf(tracePath);
  const std::wstring_view name = tracePath.substr(folder.size() + (folder.empty() ? 0 : 1));
  if (folder.empty() || name.empty() || name.find(L':') != std::wstring_view::npos) return false;
  const std::wstring_view programFolder = FolderOf(programPath);
  return !programFolder.empty() && SameText(folder, programFolder);
}

}  // namespace trace
