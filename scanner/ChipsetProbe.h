// The scanner's side of the chipset check on Windows: the four reads sent through the Vornak
// driver, and the removal of the autostart value on machines that need no check. The rules
// themselves are in chipset/ChipsetRules.h.
//
// Example: const ChipsetProbe probe = ProbeChipset(app.m_pIoDriver->m_hAccess);
//          if (!probe.affected) RemoveAutostartValue();
//          ... probe.verdict.ports[k].lineText ...
#pragma once

#include <windows.h>

#include "ChipsetRules.h"
#include "CorvanaIdentity.h"

inline constexpr wchar_t kAutostartKey[] = CORVANA_RUN_KEY;
inline constexpr wchar_t kAutostartValue[] = CORVANA_RUN_VALUE;

// The four reads through the driver handle (nothing is sent while it is INVALID_HANDLE_VALUE),
// with the scanner's presets for what could not be read.
ChipsetReading ReadChipset(HANDLE access);

// What the window shows: whether the machine needs the check, and the ports' lines, pictures and
// verdict (for a machine that needs none, those of two empty port words).
struct ChipsetProbe {
  bool affected = false;
  PortVerdict verdict;
};
ChipsetProbe ProbeChipset(HANDLE access);
// Deletes only the value "Corvana" of HKLM's Run key; a missing key or value is ignored.
void RemoveAutostartValue();
