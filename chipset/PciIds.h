// The device names of a pci.ids list (the format of the PCI ID Repository that Debian ships as
// /usr/share/misc/pci.ids): a vendor line "8086  Intel Corporation", then one line a device
// indented by a tab, "\t1c5c  H61 Express Chipset LPC Controller"; subsystems by two tabs.
//
// Example: PciIdsDeviceName(ReadTextFile(kPciIdsPath).value_or(""), 0x8086, 0x1C5C)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The name the list gives the device, or nothing when the list does not name it.
std::optional<std::string> PciIdsDeviceName(std::string_view list, uint16_t vendor, uint16_t device);
