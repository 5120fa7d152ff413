// Deleting one registry value, leaving the key and its other values in place.
#pragma once

#include <windows.h>

// Opens `subkey` of `root` for writing and deletes the value named `value`. True only when the
// value was deleted; false when the key does not open or the value is not there.
//
// Example: DeleteRegValue(HKEY_LOCAL_MACHINE, kAutostartKey, kAutostartValue);  // ChipsetProbe.h
bool DeleteRegValue(HKEY root, LPCWSTR subkey, LPCWSTR value);
