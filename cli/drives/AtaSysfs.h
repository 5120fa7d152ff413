// The drives on the chipset's SATA ports, as libata shows them in sysfs: class/ata_port (with
// `port_no`), class/ata_link (`sata_spd`) and class/ata_device (`class`, `id`, `spdn_cnt`), and
// the block device under each port. Everything is tied to the chipset's SATA functions 00:1f.2
// and 00:1f.5 through the links' targets, never through the ataN numbers, which the kernel gives
// out in probe order across all controllers.
//
// Port numbering (the chipset's ports 0-5, our ports 1-6):
//  - AHCI (and RAID) mode, 00:1f.2: the controller's ata port with `port_no` N (1-based) is
//    chipset port N-1; kernels without `port_no` list the controller's ports in that order.
//  - IDE mode: 00:1f.2's primary channel has ports 0 (master) and 2 (slave), its secondary
//    channel ports 1 and 3; 00:1f.5's primary and secondary masters are ports 4 and 5.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "IdentifyData.h"
#include "SataSpeed.h"

struct AtaDriveFacts {
  int port = 0;                           // our port, 1-6
  std::string ataDevice;                  // "dev3.0"
  std::string ataClass;                   // libata's class: "ata" or "atapi"
  std::optional<IdentifyWords> identify;  // nothing when `id` is missing or malformed
  std::optional<SataSpeed> linkSpeed;     // `sata_spd` of its link; nothing while the link is down
  std::optional<uint64_t> speedDowns;     // `spdn_cnt`
  std::string blockDevice;                // "sdb", "sr0"; empty when the kernel shows none
};

struct AtaSysfsWalk {
  bool hasAtaPorts = false;           // class/ata_port is there (libata's transport classes)
  std::vector<AtaDriveFacts> drives;  // drives on our ports, by port
  std::vector<std::string> problems;  // what could not be tied, for the report
};

// `sysRoot` is /sys or a saved copy of it (with its links).
AtaSysfsWalk WalkAtaDrives(const std::filesystem::path& sysRoot);

// The chipset port (0-5) of a device, from the facts above; nothing when the numbering does not
// give one. `function` is 2 or 5 (00:1f.2, 00:1f.5), `ahci` the controller's mode, `position`
// the ata port's 0-based place on its controller, `deviceNumber` libata's device (0 master,
// 1 slave).
std::optional<int> ChipsetPortOf(int function, bool ahci, int position, int deviceNumber);
