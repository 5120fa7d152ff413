// IDENTIFY words as the kernel's `id` file shows them, and what is read from them. The words are
// written here by hand from ATA's layout: strings two characters a word, high byte first.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "IdentifyData.h"

namespace {

void PutString(IdentifyWords& words, size_t first, size_t count, const std::string& text) {
  const std::string padded = text + std::string(count * 2 - text.size(), ' ');
  for (size_t i = 0; i < count; ++i)
    words[first + i] = static_cast<uint16_t>(static_cast<unsigned char>(padded[2 * i]) << 8 |
                                             static_cast<unsigned char>(padded[2 * i + 1]));
}

// An ATA disk of `sectors` 512-byte sectors, 48-bit addresses, up to 6.0 Gb/s.
IdentifyWords Disk(uint64_t sectors) {
  IdentifyWords words{};
  words[0] = 0x0040;
  PutString(words, 10, 10, "  WD-WCC6Y7KP4C2N");  // serials are often right-aligned
  PutString(words, 27, 20, "WDC WD10EZEX-08WN4A0");
  words[60] = 0xFFFF;
  words[61] = 0x0FFF;
  words[83] = 0x4400;
  for (int i = 0; i < 4; ++i) words[100 + i] = static_cast<uint16_t>(sectors >> (16 * i));
  words[76] = 0x010E;
  return words;
}

std::string KernelText(const IdentifyWords& words) {
  std::string text;
  for (size_t i = 0; i < words.size(); ++i) {
    char word[8];
    std::snprintf(word, sizeof word, "%04x%c", words[i], (i + 1) % 8 ? ' ' : '\n');
    text += word;
  }
  return text;
}

TEST(IdentifyData, ReadsTheKernelsText) {
  const IdentifyWords words = Disk(1953525168);
  EXPECT_EQ(ParseIdentifyText(KernelText(words)), words);
  const std::string text = KernelText(words);
  EXPECT_FALSE(ParseIdentifyText(text.substr(0, text.size() - 5)));  // 255 words
  EXPECT_FALSE(ParseIdentifyText(text + "0000\n"));                  // 257 words
  EXPECT_FALSE(ParseIdentifyText("zz" + text.substr(2)));
  EXPECT_FALSE(ParseIdentifyText("00400" + text.substr(4)));  // a word of five digits
  EXPECT_FALSE(ParseIdentifyText(""));
}

TEST(IdentifyData, ModelSerialAndCapacity) {
  const IdentifyFacts disk = ReadIdentify(Disk(1953525168));
  EXPECT_FALSE(disk.packetDevice);
  EXPECT_EQ(disk.model, "WDC WD10EZEX-08WN4A0");
  EXPECT_EQ(disk.serial, "WD-WCC6Y7KP4C2N");
  EXPECT_EQ(disk.capacityBytes, 1953525168ull * 512);
  EXPECT_EQ(disk.topSpeed, kSata3Speed);

  // Without 48-bit addresses (word 83 bit 10), words 60-61 count the sectors.
  IdentifyWords small = Disk(0);
  small[83] = 0x4000;
  small[60] = 0x5000;
  small[61] = 0x0001;
  EXPECT_EQ(ReadIdentify(small).capacityBytes, 0x15000ull * 512);

  // 4096-byte logical sectors: word 106 bit 12, the size in words 117-118 (in words).
  IdentifyWords native4k = Disk(976754646);
  native4k[106] = 0x5000;
  native4k[117] = 2048;
  EXPECT_EQ(ReadIdentify(native4k).capacityBytes, 976754646ull * 4096);
  // Word 106 without its valid pattern (bits 15-14 01b) says nothing.
  native4k[106] = 0x1000;
  EXPECT_EQ(ReadIdentify(native4k).capacityBytes, 976754646ull * 512);

  // Strings of spaces: not given.
  IdentifyWords blank = Disk(1);
  PutString(blank, 10, 10, "");
  EXPECT_EQ(ReadIdentify(blank).serial, std::nullopt);
}

TEST(IdentifyData, OpticalDrive) {
  IdentifyWords words{};
  words[0] = 0x8580;  // ATAPI, command set 05h, removable
  PutString(words, 27, 20, "HL-DT-ST DVDRAM GH24NSD1");
  words[76] = 0x0102;
  words[100] = 0x1234;  // no capacity for a packet device, whatever these words hold
  const IdentifyFacts facts = ReadIdentify(words);
  EXPECT_TRUE(facts.packetDevice);
  EXPECT_EQ(facts.packetType, 5);
  EXPECT_EQ(facts.capacityBytes, std::nullopt);
  EXPECT_EQ(facts.topSpeed, kSata1Speed);
}

TEST(IdentifyData, TopSpeedFromWord76) {
  const std::pair<uint16_t, std::optional<SataSpeed>> cases[] = {
      {0x0000, std::nullopt},                                                                       // not reported
      {0xFFFF, std::nullopt},                                                                       // not a SATA drive
      {0x0102, kSata1Speed},  {0x0106, kSata2Speed}, {0x010E, kSata3Speed}, {0x0004, kSata2Speed},  // gen 2 alone
      {0x0107, std::nullopt},  // bit 0 is reserved: the word is not valid
      {0x0100, std::nullopt},  // NCQ but no generation
  };
  for (const auto& [word, speed] : cases) {
    IdentifyWords words = Disk(1);
    words[76] = word;
    EXPECT_EQ(ReadIdentify(words).topSpeed, speed) << std::hex << word;
  }
}

TEST(SataSpeed, KernelAndSmartctlTexts) {
  EXPECT_EQ(ParseSataSpeed("3.0 Gbps\n"), kSata2Speed);  // sysfs sata_spd
  EXPECT_EQ(ParseSataSpeed("1.5 Gb/s"), kSata1Speed);    // smartctl
  EXPECT_EQ(ParseSataSpeed("6.0 Gbps"), kSata3Speed);
  EXPECT_EQ(ParseSataSpeed("<unknown>"), std::nullopt);  // the link is down
  EXPECT_EQ(ParseSataSpeed("4.5 Gbps"), std::nullopt);
  EXPECT_EQ(ParseSataSpeed("3.0 MB/s"), std::nullopt);
  EXPECT_EQ(SataSpeedText(kSata1Speed), "1.5 Gb/s");
  EXPECT_EQ(SataSpeedText(kSata3Speed), "6.0 Gb/s");
}

}  // namespace
