// The one driver request of the scanner, sent on an open Vornak device handle.
#pragma once

#include <windows.h>

// Reads the configuration dword at `offset` of the bus-0 function `address` (device * 8 +
// function). On failure *value is left exactly as it was, so callers can preset it.
//
// Example: DWORD id = 0; ReadPciConfig(device, 0xFB, 0, &id);
BOOL ReadPciConfig(HANDLE device, DWORD address, DWORD offset, DWORD* value);
