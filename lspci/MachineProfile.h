// A machine's PCI configuration space as the text `lspci -xxx` (or -xxxx) prints it, for the
// command-line check's --lspci and for the machines the simulated Vornak driver serves:
// a title line per function ("00:1f.3 SMBus: ..."), then hex rows ("00: 86 80 22 1c ...").
// Comment lines start with '#'; indented property lines that -v/-vv/-vvv add under a title are
// ignored; functions or rows absent from the text read as failures. Portable: no Windows API.
//
// Example: auto parsed = ParseMachineProfile(text);
//          if (parsed.profile) { auto id = parsed.profile->ReadDword(0xFB, 0); }
//          else { report(parsed.error.line, parsed.error.message); }
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The 256-byte configuration space of one bus-0 function, as far as the text gave it.
struct PciFunctionImage {
  uint8_t address = 0;  // device * 8 + function
  std::array<uint8_t, 256> bytes{};
  std::bitset<16> rows;  // row r (offsets 16r .. 16r+15) was present

  bool HasDword(uint32_t offset) const { return offset <= 0xFC && offset % 4 == 0 && rows[offset / 16]; }
  uint32_t Dword(uint32_t offset) const;
};

struct MachineProfile {
  std::vector<PciFunctionImage> functions;  // bus 0 only, in the order of the text

  const PciFunctionImage* Find(uint8_t address) const;
  // The dword a ReadPciConfig of (address, offset) returns on this machine, or nothing when
  // that read fails (function absent, row absent, offset unaligned or outside the space).
  std::optional<uint32_t> ReadDword(uint32_t address, uint32_t offset) const;
};

struct ProfileError {
  int line = 0;  // 1-based line of the text the error is about
  std::string message;
};

struct ProfileParseResult {
  std::optional<MachineProfile> profile;  // set on success
  ProfileError error;                     // set on failure
};

ProfileParseResult ParseMachineProfile(std::string_view text);
