/*
 * Formats a packed address as a PCI name on bus 0, taking the low three bits as the function and
 * the rest as the device.
 */
#include "RegisterSource.h"

#include <cstdio>

std::string FunctionName(uint32_t address) {
  char name[16];
  std::snprintf(name, sizeof name, "00:%02x.%u", static_cast<unsigned>(address >> 3),
                static_cast<unsigned>(address & 7));
  return name;
}
