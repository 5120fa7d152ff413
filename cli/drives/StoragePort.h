// Which of our ports a Windows disk sits on, from what the storage stack tells about it: the
// adapter's PCI location (the chipset's SATA functions 00:1f.2 and 00:1f.5), the storage driver
// that serves the adapter, and the disk's address on it. Only drivers whose numbering is known
// give a port; any other (Intel's RST drivers, a vendor's AHCI driver) gives none ("port not
// known"), never a guess.
//
//  - Microsoft's AHCI drivers (storahci, and msahci of Windows 7) give each AHCI port a channel of
//    its own: the channel is the chipset port (0-5), the target 0 (a port multiplier's devices are
//    further targets). storahci tells the channel as the SCSI address's PathId; ataport's drivers
//    (msahci, pciide) as the "ATA Channel" device the disk hangs on.
//  - IDE mode (pciide with atapi, intelide): the channel is 0 (primary) or 1 (secondary), the
//    target the device (0 master, 1 slave); the ports follow the chipset's IDE numbering.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

enum class PortNumbering { Ahci, Ide, Unknown };

// The numbering of a storage driver by its service name (case does not matter).
PortNumbering NumberingOfDriver(std::string_view service);

// The PCI function (device * 8 + function, bus 0) of a location path such as
// "PCIROOT(0)#PCI(1F02)", or of the location text "PCI bus 0, device 31, function 2"; nothing for
// anything else (another bus, a bridge in between).
std::optional<uint32_t> FunctionOfLocation(std::string_view location);

struct DiskAddress {
  uint8_t channel = 0;  // see above
  uint8_t target = 0;
  uint8_t lun = 0;
};

// Our port (1-6) of a disk, or nothing when the numbering does not give one.
std::optional<int> PortOfDisk(uint32_t adapterFunction, PortNumbering numbering, DiskAddress address);
