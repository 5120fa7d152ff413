// Whether a path lies on a network location, from which the loader refuses to load a driver:
// a UNC path (\\server\share\..., or any path that starts with a backslash), or a path on a
// drive whose type is remote (a mapped network drive).
//
// Example: if (IsNetworkLocation(L"\\\\server\\share\\Vornak.sys")) return CIoDriver::Result::Unavailable;
#pragma once

#include <windows.h>

bool IsNetworkLocation(LPCWSTR path);
