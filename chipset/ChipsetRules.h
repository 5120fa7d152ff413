// The chipset rules: four register reads decide whether this machine has an early Intel 6 Series
// PCH, which SATA ports have a device, and which verdict follows. Pure functions over a register
// read the caller supplies, so the scanner (through the driver), the command-line check (through
// sysfs, a dump or the driver) and the host tests all run the same rules.
//
// Example: const ChipsetReading reading = ReadChipset(true, read);
//          if (reading.affected) { const PortVerdict verdict = EvaluatePorts(reading.w1, reading.w2); ... }
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "VerdictTexts.h"

// Bus-0 functions of the PCH (device * 8 + function) and the offsets read from them.
inline constexpr uint32_t kLpcBridgeAddress = 0xF8;   // 31:0, revision
inline constexpr uint32_t kFirstSataAddress = 0xFA;   // 31:2, ports 1-6
inline constexpr uint32_t kSmbusAddress = 0xFB;       // 31:3, identification
inline constexpr uint32_t kSecondSataAddress = 0xFD;  // 31:5, ports 5-6
inline constexpr uint32_t kIdentificationOffset = 0;
inline constexpr uint32_t kRevisionOffset = 8;
inline constexpr uint32_t kPortWordOffset = 0x90;
// Vendor 0x8086, device 0x1C22: the SMBus controller of the Intel 6 Series PCH.
inline constexpr uint32_t kSixSeriesSmbusId = 0x1C228086;

inline constexpr int kPortCount = 6;

// What the reads found. Not affected: the machine needs no check, and both words are 0.
struct ChipsetReading {
  bool affected = false;
  uint32_t w1 = 0;  // first SATA controller, offset 0x90: bits 24-29 = ports 1-6
  uint32_t w2 = 0;  // second SATA controller, offset 0x90: bits 24-25 = ports 5-6
};

// One register read; it must leave `value` unchanged when the read fails.
using PciRead = std::function<void(uint32_t address, uint32_t offset, uint32_t& value)>;

bool IsSixSeriesIdentification(uint32_t identification);
// The low byte of the dword at offset 8 is the revision; 0 to 4 are the affected ones.
bool IsAffectedRevision(uint32_t revisionDword);

// The read sequence with preset outputs: identification, then (if it matches) the revision
// into the same variable, then (if affected) W1 and W2. Nothing is read while !accessOpen.
ChipsetReading ReadChipset(bool accessOpen, const PciRead& read);

struct PortState {
  std::wstring lineText;  // "SATA k : Device connected." or "SATA k : No device."
  uint32_t lineColour = kColourBlack;
  bool pictureShown = false;
};

// Which of the three verdicts the ports give.
enum class VerdictKind {
  Ok,              // devices on the SATA 3.0 ports only
  MoveDevices,     // devices on the SATA 2.0 ports only
  NotRecommended,  // devices on both kinds, or no device at all
};

struct PortVerdict {
  std::array<PortState, kPortCount> ports;  // ports[k - 1] is port k
  int sata3Count = 0;                       // devices on ports 1 and 2
  int sata2Count = 0;                       // devices on ports 3 to 6 (both controllers)
  VerdictKind kind = VerdictKind::NotRecommended;
  std::wstring verdictText;
  uint32_t verdictColour = kColourBlack;
  bool playAnimation = false;
};

// The final state of port lines, pictures and verdict for the two port words.
PortVerdict EvaluatePorts(uint32_t w1, uint32_t w2);
