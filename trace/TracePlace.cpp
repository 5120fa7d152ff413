/*
 * Lets an elevated program's trace through only when its whole folder equals the program's, so a
 * subfolder or Corvana2 beside Corvana fails.
 */
#include "TracePlace.h"

#include <windows.h>

#include "PathParts.h"

namespace trace {
namespace {

bool SameText(std::wstring_view a, std::wstring_view b) {
  // The lengths are passed because a view need not end in a null.
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

}  // namespace

bool TraceAllowedAt(std::wstring_view tracePath, std::wstring_view programPath, bool elevated) {
  if (!elevated) return true;
  const std::wstring_view folder = FolderOfPath(tracePath);
  const std::wstring_view name = FileNameOfPath(tracePath);
  // Corvana.exe:trace would match by folder, so the colon is refused here.
  if (folder.empty() || name.empty() || name.find(L':') != std::wstring_view::npos) return false;
  const std::wstring_view programFolder = FolderOfPath(programPath);
  return !programFolder.empty() && SameText(folder, programFolder);
}

}  // namespace trace
