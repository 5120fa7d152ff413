/*
 * Decodes raw drive answers that the caller has already fetched. Both block readers refuse a block
 * of the wrong size before indexing into it, and the SMART reader also checks the checksum, so a
 * damaged block gives no count instead of a wrong one.
 */
#include "AtaBuffers.h"

namespace {

constexpr uint8_t kCrcAttribute = 199;
constexpr size_t kAttributeEntries = 30;
constexpr size_t kAttributeBytes = 12;
constexpr size_t kFirstAttribute = 2;

}  // namespace

std::optional<IdentifyWords> IdentifyFromBlock(std::span<const uint8_t> block) {
  if (block.size() != kAtaSectorBytes) return std::nullopt;
  IdentifyWords words{};
  for (size_t i = 0; i < words.size(); ++i) words[i] = static_cast<uint16_t>(block[2 * i] | (block[2 * i + 1] << 8));
  return words;
}

std::optional<uint64_t> CrcErrorsFromSmartBlock(std::span<const uint8_t> block) {
  if (block.size() != kAtaSectorBytes) return std::nullopt;
  uint8_t sum = 0;
  for (const uint8_t byte : block) sum = static_cast<uint8_t>(sum + byte);
  if (sum != 0) return std::nullopt;  // the checksum byte makes all 512 bytes add up to 0
  // The table ends at byte 2 + 30 * 12 = 362, well within the block. The first entry with the
  // wanted id decides.
  for (size_t entry = 0; entry < kAttributeEntries; ++entry) {
    const std::span<const uint8_t> attribute =
        block.subspan(kFirstAttribute + entry * kAttributeBytes, kAttributeBytes);
    if (attribute[0] != kCrcAttribute) continue;
    uint64_t raw = 0;
    // The raw value is bytes 5 to 10 of the entry, lowest first: 2C 01 00 00 00 00 gives 300.
    for (int i = 5; i >= 0; --i) raw = (raw << 8) | attribute[5 + i];
    return raw;
  }
  return std::nullopt;
}

PowerMode PowerModeOf(uint8_t countRegister) {
  switch (countRegister) {
    case 0x00:
    case 0x40:
    case 0x41: return PowerMode::Standby;
    case 0x80:
    case 0xFF: return PowerMode::Active;
    default: return PowerMode::Unknown;
  }
}
