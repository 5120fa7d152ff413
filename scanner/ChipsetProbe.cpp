/*
 * Reads the chipset's registers through the driver handle and turns them into the port verdict.
 * RecordChipset calls back for each register, and PresetReading makes the reading from its result.
 */
#include "ChipsetProbe.h"

#include <cstdio>

#include "ReadPciConfig.h"
#include "RegistryValue.h"
#include "StartupTrace.h"

ChipsetReading ReadChipset(HANDLE access) {
  if (access == INVALID_HANDLE_VALUE) return {};
  return PresetReading(RecordChipset(
      [access](uint32_t address, uint32_t offset) {
        RegisterRecord record;
        DWORD dword = 0;
        // A failed read leaves the record's value as constructed.
        if (ReadPciConfig(access, address, offset, &dword)) record.value = dword;
        if (trace::ProcessTrace().Enabled()) {
          // Two full 32-bit numbers take 22 characters with the terminator.
          char where[24];
          std::snprintf(where, sizeof(where), "0x%02X:0x%02X", static_cast<unsigned>(address),
                        static_cast<unsigned>(offset));
          trace::Mark("register read", where);
        }
        return record;
      },
      false));
}

ChipsetProbe ProbeChipset(HANDLE access) {
  const ChipsetReading reading = ReadChipset(access);
  return {reading.affected, EvaluatePorts(reading.w1, reading.w2)};
}

void RemoveAutostartValue() { DeleteRegValue(HKEY_LOCAL_MACHINE, kAutostartKey, kAutostartValue); }
