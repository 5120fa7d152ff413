/* Where configuration-space reads come from: the HAL on real hardware, or the machine
 * profile a test installed (simulated build). Exactly one backend is linked into a build. */
#ifndef VORNAK_BACKEND_H
#define VORNAK_BACKEND_H

#include <ntifs.h>

/* Reads the dword at `offset` of bus-0 function `address` (already validated: address
 * <= 0xFF, offset dword-aligned and <= 0xFC). Writes *value only on success. Runs at
 * PASSIVE_LEVEL. */
NTSTATUS VornakBackendRead(ULONG address, ULONG offset, ULONG* value);

#endif /* VORNAK_BACKEND_H */
