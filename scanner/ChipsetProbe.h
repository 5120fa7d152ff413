// The scanner's side of the chipset check on Windows: the four reads sent through the Vornak
// driver, and the removal of the autostart value on machines that need no check. The rules
// themselves are in chipset/ChipsetRules.h.
//
// Example: const ChipsetReading reading = ReadChipset(app.m_pIoDriver->m_hAccess);
//          if (!reading.affected) RemoveAutostartValue();
//          const PortVerdict verdict = EvaluatePorts(reading.w1, reading.w2);
#pragma once

#include <windows.h>

#include "ChipsetRules.h"
#include "CorvanaIdentity.h"

inline constexpr wchar_t kAutostartKey[] = CORVANA_RUN_KEY;
inline constexpr wchar_t kAutostartValue[] = CORVANA_RUN_VALUE;

// The four reads through the driver handle (nothing is sent while it is INVALID_HANDLE_VALUE).
ChipsetReading ReadChipset(HANDLE access);
// Deletes only the value "Corvana" of HKLM's Run key; a missing key or value is ignored.
void RemoveAutostartValue();
