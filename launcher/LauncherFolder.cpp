#include "LauncherFolder.h"

#include "PathParts.h"

std::optional<std::wstring> LauncherFolder(std::wstring_view modulePath) {
  std::wstring folder(FolderOfPath(modulePath));
  if (folder.empty()) return std::nullopt;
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
