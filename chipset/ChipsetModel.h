// Which 6 Series/C200 chipset a machine has. Every model shares the SMBus controller's id 0x1C22;
// the LPC controller (00:1f.0) has one device id a model, 0x1C40 to 0x1C5F, and its revision
// tells the stepping. The models differ in which SATA ports they have and which of them run at
// 6 Gb/s (an H61 has none). Which ports are affected does not differ: the chipset's ports 2-5
// (ours 3-6) on every model; its ports 0-1 (ours 1-2) are the unaffected ones even where they
// run at 3 Gb/s.
//
// Example: const ChipsetModel model = IdentifyModel(0x1C5C, systemPciIds);  // model.model == "H61"
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

// Bus-0 function and offset of the LPC controller's identification (vendor | device << 16).
inline constexpr uint32_t kLpcIdentificationOffset = 0;
inline constexpr uint16_t kIntelVendor = 0x8086;

struct SataPortCounts {
  int total = 0;
  int at6Gbps = 0;  // the SATA 3.0 ports among them
};

// Our ports 1-6 (the chipset's 0-5) on one model: the speed of each in Gb/s, 0 where the model has
// no such port.
using PortSpeeds = std::array<int, 6>;

struct ChipsetModel {
  uint16_t lpcDevice = 0;
  std::string name;                    // the pci.ids name, "H61 Express Chipset LPC Controller"; empty when unnamed
  std::string model;                   // "H61", "C206"; empty where the id names only the family
  std::optional<SataPortCounts> sata;  // where the model's SATA ports are known
  std::optional<PortSpeeds> ports;     // likewise, port by port
};

// Whether the LPC controller's device id is one of the 6 Series/C200 family.
bool IsSixSeriesLpcDevice(uint16_t device);

// The model of a 6 Series/C200 LPC device id. Its name comes from `pciIds` (the text of a pci.ids
// list read at run time) when that names the device, otherwise from the table made at build time
// from Debian's pci.ids.
ChipsetModel IdentifyModel(uint16_t lpcDevice, const std::optional<std::string>& pciIds);

// The name the build-time table gives the device, or nothing.
std::optional<std::string> BuiltLpcName(uint16_t lpcDevice);

// The stepping the LPC controller's revision tells: 04 is B2, 05 the fixed B3; nothing for the
// revisions whose stepping is not documented here.
std::optional<std::string> SteppingOf(uint8_t revision);
