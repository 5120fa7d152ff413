#include "ChipsetProbe.h"

#include <cstdio>

#include "ReadPciConfig.h"
#include "RegistryValue.h"
#include "StartupTrace.h"

ChipsetReading ReadChipset(HANDLE access) {
  return ReadChipset(access != INVALID_HANDLE_VALUE, [access](uint32_t address, uint32_t offset, uint32_t& value) {
    DWORD dword = value;  // stays as preset when the read fails
    ReadPciConfig(access, address, offset, &dword);
    value = dword;
    if (trace::ProcessTrace().Enabled()) {
      char where[24];
      std::snprintf(where, sizeof(where), "0x%02X:0x%02X", static_cast<unsigned>(address),
                    static_cast<unsigned>(offset));
      trace::Mark("register read", where);
    }
  });
}

void RemoveAutostartValue() { DeleteRegValue(HKEY_LOCAL_MACHINE, kAutostartKey, kAutostartValue); }
