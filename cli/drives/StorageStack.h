// Where a Windows disk or optical drive sits, from the device tree above it as Windows' storage
// stack shows it, and what its ATA pass-through replies tell about it. Both are plain data here,
// so the decisions can be checked on the values Windows returns without a storage stack (Wine has
// none); WindowsDrives.cpp asks Windows for them.
//
// The tree above a drive, nearest first:
//  - storahci: the disk hangs on the AHCI controller itself, its channel in the SCSI address's
//    PathId;
//  - ataport's drivers (msahci of Windows 7, pciide, intelide): the disk hangs on an "ATA Channel"
//    or "IDE Channel" node whose address is the channel, and that node on the controller.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "AtaBuffers.h"
#include "DriveSurvey.h"

// What Windows tells about one node of the device tree.
struct DeviceNodeFacts {
  std::string service;                     // the driver's service name ("storahci"); empty: none
  std::vector<std::string> locationPaths;  // "PCIROOT(0)#PCI(1F02)", ...
  std::string locationInformation;         // "PCI bus 0, device 31, function 2", ...
  std::optional<uint32_t> address;         // the node's address on its parent (a channel's number)
};

// IOCTL_SCSI_GET_ADDRESS's answer.
struct ScsiAddressFacts {
  uint8_t portNumber = 0;
  uint8_t pathId = 0;
  uint8_t targetId = 0;
  uint8_t lun = 0;
};

struct DrivePlace {
  bool onChipset = false;   // hangs on the chipset's SATA function 00:1f.2 or 00:1f.5
  std::optional<int> port;  // our port 1-6 when the numbering gives one
  std::string problem;      // why a drive on the chipset has no port
};

// `ancestors` nearest first (the drive's parent first). A drive under no PCI function of bus 0
// or under another one (an add-in controller, USB) is not on the chipset.
DrivePlace PlaceOfDrive(const std::vector<DeviceNodeFacts>& ancestors, const std::optional<ScsiAddressFacts>& scsi);

// What ATA pass-through and the storage class driver gave for one drive.
struct AtaReplies {
  std::string device;  // "\\.\PhysicalDrive1", "\\.\CdRom0"
  DriveKind kind = DriveKind::Disk;
  std::optional<std::string> model;  // the storage device descriptor's, without waking it
  std::optional<std::string> serial;
  std::optional<uint64_t> capacityBytes;         // the disk's length
  std::optional<PowerMode> power;                // CHECK POWER MODE; nothing when it was refused
  std::optional<std::vector<uint8_t>> identify;  // IDENTIFY (PACKET) DEVICE's block
  std::optional<std::vector<uint8_t>> smart;     // SMART READ DATA's block
  std::string problem;                           // why pass-through gave nothing, when it did not
};

// The drive on `port` as the report shows it: IDENTIFY's facts before the descriptor's, the CRC
// count from the SMART block, the signs. Windows keeps no count of a link's speed-downs.
PortDrive DriveOfAtaReplies(int port, const AtaReplies& replies);
