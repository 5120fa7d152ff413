// The chipset rules: four register reads decide whether this machine has an early Intel 6 Series
// PCH, which SATA ports have a device, and which verdict follows. Pure functions over a register
// read the caller supplies, so the scanner (through the driver), the command-line check (through
// sysfs, a dump or the driver) and the host tests all run the same rules.
//
// Example: const ChipsetRecord record = RecordChipset(fetch, false);
//          const ChipsetReading reading = PresetReading(record);
//          if (reading.affected) { const PortVerdict verdict = EvaluatePorts(reading.w1, reading.w2); ... }
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "VerdictTexts.h"

// Bus-0 functions of the PCH (device * 8 + function) and the offsets read from them.
inline constexpr uint32_t kLpcBridgeAddress = 0xF8;   // 31:0, revision
inline constexpr uint32_t kFirstSataAddress = 0xFA;   // 31:2, ports 1-6
inline constexpr uint32_t kSmbusAddress = 0xFB;       // 31:3, identification
inline constexpr uint32_t kSecondSataAddress = 0xFD;  // 31:5, ports 5-6
inline constexpr uint32_t kIdentificationOffset = 0;  // vendor | device << 16
inline constexpr uint32_t kRevisionOffset = 8;
inline constexpr uint32_t kPortWordOffset = 0x90;
// Vendor 0x8086, device 0x1C22: the SMBus controller of the Intel 6 Series PCH.
inline constexpr uint32_t kSixSeriesSmbusId = 0x1C228086;

inline constexpr int kPortCount = 6;

// One register as the read sequence found it: its dword, or nothing and why.
struct RegisterRecord {
  std::optional<uint32_t> value;
  bool functionAbsent = false;  // no such function at all (rather than one that could not be read)
  std::string problem;          // why there is no value, as the source tells it
};

// One read of the sequence, through whatever reaches the registers.
using RegisterFetch = std::function<RegisterRecord(uint32_t address, uint32_t offset)>;

// What the read sequence read, one entry a step; a step it did not come to is empty.
//   1. the identification of 00:1f.3;
//   2. for a 6 Series PCH: the revision of 00:1f.0 and, when asked for, its identification (the
//      chipset's model), which decides nothing;
//   3. for an affected revision: the port words of 00:1f.2 (W1) and 00:1f.5 (W2).
struct ChipsetRecord {
  RegisterRecord identification;
  std::optional<RegisterRecord> revision;
  std::optional<RegisterRecord> model;
  std::optional<RegisterRecord> firstPortWord;
  std::optional<RegisterRecord> secondPortWord;

  bool SixSeries() const { return revision.has_value(); }
  bool Affected() const { return firstPortWord.has_value(); }
};

bool IsSixSeriesIdentification(uint32_t identification);
// The low byte of the dword at offset 8 is the revision; 0 to 4 are the affected ones.
bool IsAffectedRevision(uint32_t revisionDword);

// The read sequence: each step only when the one before decided it is needed (an unread value
// decides nothing, and the sequence stops there).
ChipsetRecord RecordChipset(const RegisterFetch& fetch, bool withModel);

// The scanner's reading. Not affected: the machine needs no check, and both words are 0.
struct ChipsetReading {
  bool affected = false;
  uint32_t w1 = 0;  // first SATA controller, offset 0x90: bits 24-29 = ports 1-6
  uint32_t w2 = 0;  // second SATA controller, offset 0x90: bits 24-25 = ports 5-6
};

// A record as the scanner takes it, where a value that could not be read has its preset: an
// unread identification is 0 (no 6 Series PCH); an unread revision leaves the identification in
// its place, whose low byte 0x86 is no affected revision; an unread port word is 0 (no device).
ChipsetReading PresetReading(const ChipsetRecord& record);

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
