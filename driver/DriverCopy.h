// The copy of the checked driver that the kernel loads: the very bytes the loader checked, written
// to our file in the system's drivers folder (System32\drivers, which only administrators can
// change), then held open for reading without write or delete sharing and read back. Whatever
// happens to the folder beside the program, the kernel finds exactly those bytes there.
//
// Example: const FileHandle copy = PlaceDriverCopy(checkedBytes);
//          if (copy) { /* register kDriverImagePath and start the service while `copy` lives */ }
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Handles.h"

// The system's Windows folder ("C:\Windows"), the same for every session.
std::optional<std::wstring> SystemWindowsFolder();
// "<Windows folder>\System32\drivers\<kDriverCopyName>" (DriverService.h).
std::optional<std::wstring> DriverCopyPath();
// Writes `bytes` to the copy and returns it pinned; empty when it cannot be written, or when what
// the pinned file holds is not `bytes`.
FileHandle PlaceDriverCopy(const std::vector<uint8_t>& bytes);
