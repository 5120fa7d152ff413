#include "LauncherFolder.h"

std::optional<std::wstring> LauncherFolder(std::wstring_view modulePath) {
  const size_t slash = modulePath.find_last_of(L'\\');
  if (slash == std::wstring_view::npos || slash == 0) return std::nullopt;
  std::wstring folder(modulePath.substr(0, slash));
  // A drive root keeps its backslash: "C:" alone would mean the drive's current directory.
  if (folder.size() == 2 && folder[1] == L':') folder += L'\\';
  return folder;
}

std::wstring ScannerPathIn(std::wstring_view folder) {
  std::wstring path(folder);
  if (!path.empty() && path.back() != L'\\') path += L'\\';
  path += kScannerFileName;
  return path;
}
