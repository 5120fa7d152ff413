#pragma once
// Where the launcher finds the scanner: the folder of its own executable.
//
// Example: LauncherFolder(L"C:\\Tools\\Pellory.exe") == L"C:\\Tools"
//          ScannerPathIn(L"C:\\Tools") == L"C:\\Tools\\Corvana.exe"
#include <optional>
#include <string>
#include <string_view>

#include "CorvanaIdentity.h"

inline constexpr wchar_t kScannerFileName[] = CORVANA_SCANNER_PROGRAM;

// The module path cut at its last backslash; nothing when the path has no folder part.
std::optional<std::wstring> LauncherFolder(std::wstring_view modulePath);

// The full path of the scanner in that folder.
std::wstring ScannerPathIn(std::wstring_view folder);
