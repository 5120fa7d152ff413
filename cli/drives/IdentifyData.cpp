#include "IdentifyData.h"

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsSpace(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// ATA strings hold two characters a word, the first in the high byte, padded with spaces.
// Anything but printable ASCII is shown as '?'.
std::optional<std::string> AtaString(const IdentifyWords& words, size_t first, size_t count) {
  std::string text;
  for (size_t i = first; i < first + count; ++i) {
    for (const int shift : {8, 0}) {
      const auto c = static_cast<unsigned char>((words[i] >> shift) & 0xFF);
      text += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    }
  }
  const size_t start = text.find_first_not_of(" ");
  if (start == std::string::npos) return std::nullopt;  // all padding: not given
  const size_t end = text.find_last_not_of(" ");
  return text.substr(start, end - start + 1);
}

// A word whose bits 15-14 are 01b holds valid data (ATA's rule for words 83, 84, 106 ...).
bool Valid(uint16_t word) { return (word & 0xC000) == 0x4000; }

std::optional<uint64_t> CapacityBytes(const IdentifyWords& words) {
  uint64_t sectors = 0;
  const bool lba48 = Valid(words[83]) && (words[83] & (1u << 10)) != 0;
  if (lba48) {
    for (int i = 3; i >= 0; --i) sectors = (sectors << 16) | words[100 + i];
  }
  if (sectors == 0) sectors = (static_cast<uint64_t>(words[61]) << 16) | words[60];
  if (sectors == 0) return std::nullopt;
  uint64_t sectorBytes = 512;
  // Word 106 bit 12: the logical sector is longer than 256 words; words 117-118 give it in words.
  if (Valid(words[106]) && (words[106] & (1u << 12)) != 0) {
    const uint64_t sectorWords = (static_cast<uint64_t>(words[118]) << 16) | words[117];
    if (sectorWords == 0) return std::nullopt;
    sectorBytes = sectorWords * 2;
  }
  return sectors * sectorBytes;
}

std::optional<SataSpeed> TopSpeed(uint16_t word76) {
  // 0000h and FFFFh: not a SATA drive or not reported; bit 0 is reserved and always 0.
  if (word76 == 0x0000 || word76 == 0xFFFF || (word76 & 1u) != 0) return std::nullopt;
  if (word76 & (1u << 3)) return kSata3Speed;
  if (word76 & (1u << 2)) return kSata2Speed;
  if (word76 & (1u << 1)) return kSata1Speed;
  return std::nullopt;
}

// Word 77 bits 3-1 (drives of ACS-2 and later): the generation the link runs at now, 0 when the
// drive does not tell. Only a SATA drive (a valid word 76) has the field.
std::optional<SataSpeed> NegotiatedSpeed(uint16_t word76, uint16_t word77) {
  if (!TopSpeed(word76) || word77 == 0xFFFF) return std::nullopt;
  switch ((word77 >> 1) & 0x7) {
    case 1: return kSata1Speed;
    case 2: return kSata2Speed;
    case 3: return kSata3Speed;
    default: return std::nullopt;
  }
}

}  // namespace

std::optional<IdentifyWords> ParseIdentifyText(std::string_view text) {
  IdentifyWords words{};
  size_t count = 0;
  size_t at = 0;
  while (true) {
    while (at < text.size() && IsSpace(text[at])) ++at;
    if (at == text.size()) break;
    if (count == words.size() || at + 4 > text.size()) return std::nullopt;
    uint16_t word = 0;
    for (size_t i = 0; i < 4; ++i) {
      const int digit = HexDigit(text[at + i]);
      if (digit < 0) return std::nullopt;
      word = static_cast<uint16_t>((word << 4) | digit);
    }
    at += 4;
    if (at < text.size() && !IsSpace(text[at])) return std::nullopt;
    words[count++] = word;
  }
  if (count != words.size()) return std::nullopt;
  return words;
}

IdentifyFacts ReadIdentify(const IdentifyWords& words) {
  IdentifyFacts facts;
  facts.packetDevice = (words[0] & 0xC000) == 0x8000;
  if (facts.packetDevice) facts.packetType = (words[0] >> 8) & 0x1F;
  facts.model = AtaString(words, 27, 20);
  facts.serial = AtaString(words, 10, 10);
  if (!facts.packetDevice) facts.capacityBytes = CapacityBytes(words);
  facts.topSpeed = TopSpeed(words[76]);
  facts.linkSpeed = NegotiatedSpeed(words[76], words[77]);
  return facts;
}
