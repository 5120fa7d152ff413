// Where corvana-check gets the configuration registers of the chipset from: the kernel's PCI
// files, an lspci dump or (on Windows) our driver. Every source answers one dword read at a
// time and says why a read failed, so that no missing byte is ever taken for a 0.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

enum class ReadFailure {
  None,
  FunctionAbsent,  // the machine (or dump) has no such function at all
  Unreadable,      // the function is there but these bytes could not be read
};

struct RegisterRead {
  std::optional<uint32_t> value;
  ReadFailure failure = ReadFailure::None;
  std::string problem;  // for a failure: what is missing and what to do about it
};

// address = device * 8 + function on bus 0; offset = a dword-aligned configuration offset.
using RegisterReader = std::function<RegisterRead(uint32_t address, uint32_t offset)>;

// "00:1f.3" for address 0xFB.
std::string FunctionName(uint32_t address);
