// The installation folder on Windows: what FolderRules decides from, gathered through handles
// opened without following reparse points, and the making of the folder.
//
// Example: std::wstring message;
//          const int code = MakeInstallFolder(L"C:\\Program Files (x86)\\Corvana", recorded, message);
#pragma once

#include <string>

#include "FolderRules.h"

// The folder as given, made absolute, without a trailing backslash ("C:" for a drive's root).
std::wstring FullFolderPath(const std::wstring& folder);

setup_rules::InstallTarget GatherInstallTarget(const std::wstring& folder, const std::wstring& lastInstallation);

// 0 when setup may install into `folder`, else its exit code, with the message in `message`.
int CheckInstallFolder(const std::wstring& folder, const std::wstring& lastInstallation, std::wstring& message);

// Checks again, then makes every missing folder with the rights of Program Files and gives the
// installation folder those rights through a handle that does not follow reparse points. 0 on
// success, else setup's exit code with the message.
int MakeInstallFolder(const std::wstring& folder, const std::wstring& lastInstallation, std::wstring& message);
