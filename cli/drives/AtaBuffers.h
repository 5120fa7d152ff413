// The data blocks a drive returns through ATA pass-through (Windows' IOCTL_ATA_PASS_THROUGH), read
// without any Windows call so they can be checked on recorded buffers:
//  - IDENTIFY (PACKET) DEVICE: 256 little-endian words;
//  - SMART READ DATA: revision word, then 30 attribute entries of 12 bytes (id, flags word,
//    current value, worst value, 48-bit raw value, a reserved byte), a checksum in byte 511;
//  - CHECK POWER MODE: the count register tells standby from active, so a sleeping drive is
//    left asleep (IDENTIFY and SMART commands would spin it up).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "IdentifyData.h"

inline constexpr size_t kAtaSectorBytes = 512;

// The IDENTIFY words of a 512-byte block; nothing for a block of another size.
std::optional<IdentifyWords> IdentifyFromBlock(std::span<const uint8_t> block);

// The raw value of attribute 199 (interface CRC errors) in a SMART READ DATA block: nothing when the
// block is not 512 bytes, its checksum is wrong, or the drive keeps no attribute 199.
std::optional<uint64_t> CrcErrorsFromSmartBlock(std::span<const uint8_t> block);

enum class PowerMode { Active, Standby, Unknown };

// CHECK POWER MODE's answer in the count register: 00h standby, 40h/41h NV cache power modes
// (spun down), 80h idle, FFh active or idle. Anything else is not known.
PowerMode PowerModeOf(uint8_t countRegister);
