// The IDENTIFY (PACKET) DEVICE data of an ATA drive: 256 words, as the kernel shows them in an
// ata_device's `id` file (four hex digits a word, in the host's order, eight words a line), and
// what corvana-check takes from them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "SataSpeed.h"

using IdentifyWords = std::array<uint16_t, 256>;

// Exactly 256 words of four hex digits, separated by white space; nothing otherwise.
std::optional<IdentifyWords> ParseIdentifyText(std::string_view text);

struct IdentifyFacts {
  bool packetDevice = false;              // ATAPI: word 0 bits 15-14 are 10b
  std::optional<int> packetType;          // ATAPI's command set (word 0 bits 12-8): 5 is CD/DVD
  std::optional<std::string> model;       // words 27-46, without padding
  std::optional<std::string> serial;      // words 10-19, without padding
  std::optional<uint64_t> capacityBytes;  // ATA only: the user-addressable sectors times their size
  std::optional<SataSpeed> topSpeed;      // word 76: the highest SATA generation the drive supports
  std::optional<SataSpeed> linkSpeed;     // word 77: the speed the link negotiated, where the drive tells
};

IdentifyFacts ReadIdentify(const IdentifyWords& words);
