// The decisions behind a Windows reading of the drives, on buffers laid out byte by byte as ATA
// pass-through returns them (written here from ATA's layout) and on the facts Windows' storage
// stack gives: the adapter's location, its driver and a disk's address.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "AtaBuffers.h"
#include "StoragePort.h"

namespace {

using Block = std::array<uint8_t, 512>;

// An IDENTIFY DEVICE block: model "ST2000VN004-2E4164" in words 27-46 (two characters a word,
// the first in the word's high byte, the word little-endian), 3907029168 sectors in words
// 100-103, word 83 = 4400h, word 76 = 010Eh (up to 6.0 Gb/s).
Block IdentifyBlock() {
  Block block{};
  const std::string model = "ST2000VN004-2E4164                      ";
  for (size_t i = 0; i < 20; ++i) {
    block[2 * (27 + i)] = static_cast<uint8_t>(model[2 * i + 1]);
    block[2 * (27 + i) + 1] = static_cast<uint8_t>(model[2 * i]);
  }
  block[2 * 83] = 0x00;
  block[2 * 83 + 1] = 0x44;
  block[2 * 76] = 0x0E;
  block[2 * 76 + 1] = 0x01;
  // 3907029168 = E8E0 88B0h
  block[200] = 0xB0;
  block[201] = 0x88;
  block[202] = 0xE0;
  block[203] = 0xE8;
  return block;
}

TEST(AtaBuffers, IdentifyBlock) {
  const Block block = IdentifyBlock();
  const std::optional<IdentifyWords> words = IdentifyFromBlock(block);
  ASSERT_TRUE(words);
  EXPECT_EQ((*words)[76], 0x010E);
  const IdentifyFacts facts = ReadIdentify(*words);
  EXPECT_EQ(facts.model, "ST2000VN004-2E4164");
  EXPECT_EQ(facts.capacityBytes, 3907029168ull * 512);
  EXPECT_EQ(facts.topSpeed, kSata3Speed);
  EXPECT_FALSE(IdentifyFromBlock(std::span<const uint8_t>(block).first(511)));
}

// A SMART READ DATA block with the given attributes (id, raw value) and a correct checksum.
Block SmartBlock(const std::vector<std::pair<uint8_t, uint64_t>>& attributes) {
  Block block{};
  block[0] = 0x10;  // revision 16
  for (size_t i = 0; i < attributes.size(); ++i) {
    uint8_t* entry = block.data() + 2 + 12 * i;
    entry[0] = attributes[i].first;
    entry[1] = 0x32;  // flags
    entry[3] = 200;   // value
    entry[4] = 200;   // worst
    for (int b = 0; b < 6; ++b) entry[5 + b] = static_cast<uint8_t>(attributes[i].second >> (8 * b));
  }
  uint8_t sum = 0;
  for (size_t i = 0; i < 511; ++i) sum = static_cast<uint8_t>(sum + block[i]);
  block[511] = static_cast<uint8_t>(0x100 - sum);
  return block;
}

TEST(AtaBuffers, CrcErrorsFromSmartData) {
  EXPECT_EQ(CrcErrorsFromSmartBlock(SmartBlock({{5, 0}, {9, 8760}, {199, 27}})), 27u);
  EXPECT_EQ(CrcErrorsFromSmartBlock(SmartBlock({{199, 0x0000A1B2C3D4E5ull}})), 0x0000A1B2C3D4E5ull);  // all six bytes
  EXPECT_EQ(CrcErrorsFromSmartBlock(SmartBlock({{199, 0}})), 0u);
  EXPECT_EQ(CrcErrorsFromSmartBlock(SmartBlock({{5, 3}, {9, 8760}})), std::nullopt);  // no attribute 199
  // The 30th entry is the last one read; byte 362 onwards is vendor data, not attributes.
  std::vector<std::pair<uint8_t, uint64_t>> thirty(29, {1, 0});
  thirty.push_back({199, 4});
  EXPECT_EQ(CrcErrorsFromSmartBlock(SmartBlock(thirty)), 4u);
  Block beyond = SmartBlock({});
  beyond[2 + 12 * 30] = 199;
  beyond[2 + 12 * 30 + 5] = 9;
  beyond[511] = static_cast<uint8_t>(beyond[511] - 199 - 9);
  EXPECT_EQ(CrcErrorsFromSmartBlock(beyond), std::nullopt);

  Block damaged = SmartBlock({{199, 27}});
  damaged[100] ^= 1;  // the checksum no longer adds up
  EXPECT_EQ(CrcErrorsFromSmartBlock(damaged), std::nullopt);
  EXPECT_EQ(CrcErrorsFromSmartBlock(std::span<const uint8_t>(SmartBlock({{199, 27}})).first(256)), std::nullopt);
}

TEST(AtaBuffers, PowerModes) {
  EXPECT_EQ(PowerModeOf(0x00), PowerMode::Standby);
  EXPECT_EQ(PowerModeOf(0x40), PowerMode::Standby);
  EXPECT_EQ(PowerModeOf(0x41), PowerMode::Standby);
  EXPECT_EQ(PowerModeOf(0x80), PowerMode::Active);
  EXPECT_EQ(PowerModeOf(0xFF), PowerMode::Active);
  EXPECT_EQ(PowerModeOf(0x81), PowerMode::Unknown);  // neither: the drive is not asked further
}

TEST(StoragePort, AdapterLocations) {
  const std::pair<std::string, std::optional<uint32_t>> cases[] = {
      {"PCIROOT(0)#PCI(1F02)", 0xFA},
      {"PCIROOT(0)#PCI(1F05)", 0xFD},
      {"PCI bus 0, device 31, function 2", 0xFA},
      {"PCI bus 0, device 31, function 5", 0xFD},
      {"PCIROOT(0)#PCI(1C04)#PCI(0000)", std::nullopt},  // behind a bridge: an add-in controller
      {"PCI bus 3, device 0, function 0", std::nullopt},
      {"PCIROOT(1)#PCI(1F02)", std::nullopt},
      {"PCIROOT(0)#PCI(2002)", std::nullopt},  // no device 32
      {"PCI bus 0, device 31, function 2 ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [location, function] : cases) EXPECT_EQ(FunctionOfLocation(location), function) << location;
}

TEST(StoragePort, PortsAsEachDriverNumbersThem) {
  EXPECT_EQ(NumberingOfDriver("storahci"), PortNumbering::Ahci);
  EXPECT_EQ(NumberingOfDriver("StorAHCI"), PortNumbering::Ahci);
  EXPECT_EQ(NumberingOfDriver("msahci"), PortNumbering::Ahci);
  EXPECT_EQ(NumberingOfDriver("pciide"), PortNumbering::Ide);
  EXPECT_EQ(NumberingOfDriver("iaStorA"), PortNumbering::Unknown);  // Intel RST: its own numbering
  EXPECT_EQ(NumberingOfDriver("iaStorV"), PortNumbering::Unknown);
  EXPECT_EQ(NumberingOfDriver(""), PortNumbering::Unknown);

  constexpr uint32_t first = 0xFA, second = 0xFD, addIn = 0x18;
  struct Case {
    uint32_t adapter;
    PortNumbering numbering;
    DiskAddress address;
    std::optional<int> port;
  };
  const Case cases[] = {
      {first, PortNumbering::Ahci, {0, 0, 0}, 1},
      {first, PortNumbering::Ahci, {2, 0, 0}, 3},
      {first, PortNumbering::Ahci, {5, 0, 0}, 6},
      {first, PortNumbering::Ahci, {6, 0, 0}, std::nullopt},  // no seventh port
      {first, PortNumbering::Ahci, {2, 1, 0}, std::nullopt},  // behind a port multiplier
      {first, PortNumbering::Ahci, {2, 0, 1}, std::nullopt},
      {first, PortNumbering::Ide, {0, 0, 0}, 1},  // primary master: chipset port 0
      {first, PortNumbering::Ide, {1, 0, 0}, 2},  // secondary master: 1
      {first, PortNumbering::Ide, {0, 1, 0}, 3},  // primary slave: 2
      {first, PortNumbering::Ide, {1, 1, 0}, 4},  // secondary slave: 3
      {second, PortNumbering::Ide, {0, 0, 0}, 5},
      {second, PortNumbering::Ide, {1, 0, 0}, 6},
      {second, PortNumbering::Ide, {0, 1, 0}, std::nullopt},
      {first, PortNumbering::Unknown, {2, 0, 0}, std::nullopt},  // port not known, never a guess
      {addIn, PortNumbering::Ahci, {0, 0, 0}, std::nullopt},     // not the chipset's adapter
  };
  for (const Case& c : cases)
    EXPECT_EQ(PortOfDisk(c.adapter, c.numbering, c.address), c.port)
        << std::hex << c.adapter << " channel " << int(c.address.channel) << " target " << int(c.address.target);
}

}  // namespace
