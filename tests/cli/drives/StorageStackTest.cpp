// Windows' reading of the drives, decided on the values Windows returns: the device tree above a
// drive as setupapi and cfgmgr32 show it (services, location paths, channel addresses), the SCSI
// address, and the blocks ATA pass-through returns, laid out here byte by byte from ATA's layout.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "DefectSigns.h"
#include "StorageStack.h"

namespace {

// Nodes as Windows 10 and Windows 7 show them.
DeviceNodeFacts Controller(const std::string& service, const std::string& path,
                           const std::string& location = "PCI bus 0, device 31, function 2") {
  return {service, {path, "ACPI(_SB_)#ACPI(PCI0)#ACPI(SAT0)"}, location, std::nullopt};
}
DeviceNodeFacts XpController(const std::string& service, const std::string& location) {
  return {service, {}, location, std::nullopt};  // Windows XP keeps no location paths
}
DeviceNodeFacts Channel(uint32_t number) { return {"atapi", {}, "Channel " + std::to_string(number), number}; }
const DeviceNodeFacts kPciRoot{"pci", {"PCIROOT(0)"}, "", std::nullopt};

struct PlaceCase {
  const char* name;
  std::vector<DeviceNodeFacts> ancestors;
  std::optional<ScsiAddressFacts> scsi;
  bool onChipset;
  std::optional<int> port;
  const char* problemHas;  // part of the problem; empty when there is none
};

class DrivePlaces : public testing::TestWithParam<PlaceCase> {};

TEST_P(DrivePlaces, PortOrWhyNot) {
  const PlaceCase& c = GetParam();
  const DrivePlace place = PlaceOfDrive(c.ancestors, c.scsi);
  EXPECT_EQ(place.onChipset, c.onChipset);
  EXPECT_EQ(place.port, c.port);
  if (*c.problemHas)
    EXPECT_NE(place.problem.find(c.problemHas), std::string::npos) << place.problem;
  else
    EXPECT_EQ(place.problem, "");
}

// storahci: the channel is the PathId; ataport's drivers: the address of the channel node.
INSTANTIATE_TEST_SUITE_P(
    Trees, DrivePlaces,
    testing::Values(
        PlaceCase{
            "storahci_path_4", {Controller("storahci", "PCIROOT(0)#PCI(1F02)"), kPciRoot}, {{1, 4, 0, 0}}, true, 5, ""},
        PlaceCase{
            "storahci_path_0", {Controller("storahci", "PCIROOT(0)#PCI(1F02)"), kPciRoot}, {{0, 0, 0, 0}}, true, 1, ""},
        // msahci's disk: the PathId is 0 on every channel; the channel node says which.
        PlaceCase{"msahci_channel_2",
                  {Channel(2), Controller("msahci", "PCIROOT(0)#PCI(1F02)"), kPciRoot},
                  {{4, 0, 0, 0}},
                  true,
                  3,
                  ""},
        PlaceCase{"ide_secondary_master_second_function",
                  {Channel(1), XpController("pciide", "PCI bus 0, device 31, function 5"), kPciRoot},
                  {{3, 0, 0, 0}},
                  true,
                  6,
                  ""},
        PlaceCase{"ide_primary_slave",
                  {Channel(0), Controller("intelide", "PCIROOT(0)#PCI(1F02)"), kPciRoot},
                  {{2, 0, 1, 0}},
                  true,
                  3,
                  ""},
        PlaceCase{"intel_rst",
                  {Controller("iaStorA", "PCIROOT(0)#PCI(1F02)"), kPciRoot},
                  {{2, 3, 0, 0}},
                  true,
                  std::nullopt,
                  "iaStorA"},
        PlaceCase{"no_driver",
                  {Controller("", "PCIROOT(0)#PCI(1F02)"), kPciRoot},
                  {{2, 3, 0, 0}},
                  true,
                  std::nullopt,
                  "(none)"},
        PlaceCase{"no_scsi_address",
                  {Controller("storahci", "PCIROOT(0)#PCI(1F02)")},
                  std::nullopt,
                  true,
                  std::nullopt,
                  "no SCSI address"},
        PlaceCase{"channel_without_address",
                  {{"atapi", {}, "", std::nullopt}, Controller("msahci", "PCIROOT(0)#PCI(1F02)")},
                  {{4, 0, 0, 0}},
                  true,
                  std::nullopt,
                  "no channel number"},
        PlaceCase{"seventh_channel",
                  {Controller("storahci", "PCIROOT(0)#PCI(1F02)")},
                  {{1, 6, 0, 0}},
                  true,
                  std::nullopt,
                  "gives no port"},
        PlaceCase{"port_multiplier",
                  {Controller("storahci", "PCIROOT(0)#PCI(1F02)")},
                  {{1, 3, 1, 0}},
                  true,
                  std::nullopt,
                  "gives no port"},
        // An add-in controller behind the chipset's PCIe root port 00:1c.4 is not the chipset's.
        PlaceCase{"add_in_behind_bridge",
                  {Controller("storahci", "PCIROOT(0)#PCI(1C04)#PCI(0000)", "PCI bus 3, device 0, function 0"),
                   Controller("pci", "PCIROOT(0)#PCI(1C04)", "PCI bus 0, device 28, function 4")},
                  {{0, 2, 0, 0}},
                  false,
                  std::nullopt,
                  ""},
        PlaceCase{"add_in_behind_bridge_xp",
                  {XpController("storahci", "PCI bus 3, device 0, function 0"),
                   XpController("pci", "PCI bus 0, device 28, function 4")},
                  {{0, 2, 0, 0}},
                  false,
                  std::nullopt,
                  ""},
        PlaceCase{"usb_stick",
                  {{"USBSTOR", {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)"}, "Port_#0002.Hub_#0001", std::nullopt},
                   {"USBHUB3", {"PCIROOT(0)#PCI(1400)#USBROOT(0)"}, "", std::nullopt},
                   {"USBXHCI", {"PCIROOT(0)#PCI(1400)"}, "PCI bus 0, device 20, function 0", std::nullopt}},
                  {{5, 0, 0, 0}},
                  false,
                  std::nullopt,
                  ""},
        PlaceCase{"nothing_above", {}, {{0, 0, 0, 0}}, false, std::nullopt, ""}),
    [](const testing::TestParamInfo<PlaceCase>& info) { return std::string(info.param.name); });

using Block = std::vector<uint8_t>;

void PutWord(Block& block, size_t word, uint16_t value) {
  block[2 * word] = static_cast<uint8_t>(value);
  block[2 * word + 1] = static_cast<uint8_t>(value >> 8);
}

void PutAtaString(Block& block, size_t firstWord, size_t words, const std::string& text) {
  std::string padded = text;
  padded.resize(2 * words, ' ');
  for (size_t i = 0; i < words; ++i)
    PutWord(block, firstWord + i,
            static_cast<uint16_t>(static_cast<uint8_t>(padded[2 * i]) << 8 | static_cast<uint8_t>(padded[2 * i + 1])));
}

// IDENTIFY DEVICE of a 1 TB disk that can run at 6.0 Gb/s (word 76 = 010Eh) and says its link
// runs at `negotiated` (word 77 bits 3-1: 1 for 1.5, 2 for 3.0, 3 for 6.0 Gb/s).
Block DiskIdentify(uint16_t negotiated) {
  Block block(512);
  PutAtaString(block, 10, 10, "WD-WCC6Y7KP4C2N");
  PutAtaString(block, 27, 20, "WDC WD10EZEX-08WN4A0");
  PutWord(block, 76, 0x010E);
  PutWord(block, 77, static_cast<uint16_t>(negotiated << 1));
  PutWord(block, 83, 0x4400);   // 48-bit addressing
  PutWord(block, 100, 0x6DB0);  // 1953525168 sectors = 7470 6DB0h
  PutWord(block, 101, 0x7470);
  return block;
}

// IDENTIFY PACKET DEVICE of a DVD writer: word 0 = 85C0h (ATAPI, command set 05h).
Block DvdIdentify() {
  Block block(512);
  PutWord(block, 0, 0x85C0);
  PutAtaString(block, 10, 10, "K0JF7HH4412");
  PutAtaString(block, 27, 20, "HL-DT-ST DVDRAM GH24NSD1");
  PutWord(block, 76, 0x0106);
  return block;
}

// SMART READ DATA with attributes 9 (power-on hours) and, when given, 199; the checksum right.
Block SmartData(std::optional<uint64_t> crcErrors) {
  Block block(512);
  block[0] = 0x10;
  const std::vector<std::pair<uint8_t, uint64_t>> attributes =
      crcErrors ? std::vector<std::pair<uint8_t, uint64_t>>{{9, 21000}, {199, *crcErrors}}
                : std::vector<std::pair<uint8_t, uint64_t>>{{9, 21000}};
  for (size_t i = 0; i < attributes.size(); ++i) {
    block[2 + 12 * i] = attributes[i].first;
    for (int b = 0; b < 6; ++b) block[2 + 12 * i + 5 + b] = static_cast<uint8_t>(attributes[i].second >> (8 * b));
  }
  uint8_t sum = 0;
  for (size_t i = 0; i < 511; ++i) sum = static_cast<uint8_t>(sum + block[i]);
  block[511] = static_cast<uint8_t>(0x100 - sum);
  return block;
}

AtaReplies Disk() {
  AtaReplies replies;
  replies.device = "\\\\.\\PhysicalDrive1";
  replies.model = "WDC WD10EZEX-08WN4A0";  // the class driver's copy
  replies.serial = "WCC6Y7KP4C2N";
  replies.capacityBytes = 1000204886016;
  return replies;
}

TEST(AtaReplies, ActiveDiskWithCrcErrorsOnAnAffectedPort) {
  AtaReplies replies = Disk();
  replies.power = PowerMode::Active;
  replies.identify = DiskIdentify(1);
  replies.smart = SmartData(12);
  const PortDrive drive = DriveOfAtaReplies(4, replies);
  EXPECT_EQ(drive.device, "\\\\.\\PhysicalDrive1");
  EXPECT_EQ(drive.kind, DriveKind::Disk);
  EXPECT_EQ(drive.serial, "WD-WCC6Y7KP4C2N");  // IDENTIFY's own, before the class driver's
  EXPECT_EQ(drive.capacityBytes, 1953525168ull * 512);
  EXPECT_EQ(drive.linkSpeed, kSata1Speed);
  EXPECT_EQ(drive.driveMaxSpeed, kSata3Speed);
  EXPECT_EQ(drive.crcErrors, 12u);
  EXPECT_EQ(drive.speedDowns, std::nullopt);  // Windows does not count them
  EXPECT_EQ(drive.smart, SmartState::Read);
  EXPECT_EQ(drive.defectSigns, (std::vector<std::string>{kSignCrcErrors, kSignSlowLink}));
}

TEST(AtaReplies, CountsOnAnUnaffectedPortAreNoSign) {
  AtaReplies replies = Disk();
  replies.power = PowerMode::Active;
  replies.identify = DiskIdentify(3);
  replies.smart = SmartData(12);
  const PortDrive drive = DriveOfAtaReplies(1, replies);
  EXPECT_EQ(drive.crcErrors, 12u);
  EXPECT_EQ(drive.linkSpeed, kSata3Speed);
  EXPECT_TRUE(drive.defectSigns.empty());
}

// A sleeping drive was asked nothing more; what the class driver keeps still names it.
TEST(AtaReplies, SleepingDriveIsNamedAndItsCountUnknown) {
  AtaReplies replies = Disk();
  replies.power = PowerMode::Standby;
  const PortDrive drive = DriveOfAtaReplies(5, replies);
  EXPECT_EQ(drive.model, "WDC WD10EZEX-08WN4A0");
  EXPECT_EQ(drive.serial, "WCC6Y7KP4C2N");
  EXPECT_EQ(drive.capacityBytes, 1000204886016u);
  EXPECT_EQ(drive.smart, SmartState::Asleep);
  EXPECT_EQ(drive.crcErrors, std::nullopt);
  EXPECT_EQ(drive.smartProblem, "the drive sleeps and was not woken");
  EXPECT_TRUE(drive.defectSigns.empty());
  EXPECT_FALSE(SignsKnown(5, {drive.crcErrors, drive.linkSpeed, drive.driveMaxSpeed, drive.speedDowns}));
}

// A power mode the drive answered with that is neither standby nor active: it was asked nothing
// more, and its count is unknown rather than read from a drive that may have been woken.
TEST(AtaReplies, DriveOfUnknownPowerModeIsNotAsked) {
  AtaReplies replies = Disk();
  replies.power = PowerMode::Unknown;
  const PortDrive drive = DriveOfAtaReplies(4, replies);
  EXPECT_EQ(drive.model, "WDC WD10EZEX-08WN4A0");
  EXPECT_EQ(drive.crcErrors, std::nullopt);
  EXPECT_EQ(drive.smart, SmartState::NoData);
  EXPECT_EQ(drive.smartProblem, "the drive's power mode is not known, so it was not asked (that might wake it)");
  EXPECT_TRUE(drive.defectSigns.empty());
}

TEST(AtaReplies, CountUnknownSaysWhy) {
  struct Case {
    std::optional<Block> smart;
    std::string problem;  // what pass-through said
    std::string expected;
    std::optional<SmartState> state;
  };
  Block damaged = SmartData(27);
  damaged[40] ^= 0x10;
  const Case cases[] = {
      {std::nullopt, "the drive refused ATA pass-through, so its SMART data could not be read",
       "the drive refused ATA pass-through, so its SMART data could not be read", SmartState::NoData},
      {std::nullopt, "", "the drive gave no SMART data", SmartState::NoData},
      {SmartData(std::nullopt), "",
       "the drive's SMART data holds no attribute 199, the interface CRC count, or is damaged", SmartState::Read},
      {damaged, "", "the drive's SMART data holds no attribute 199, the interface CRC count, or is damaged",
       SmartState::Read},
  };
  for (const Case& c : cases) {
    AtaReplies replies = Disk();
    replies.power = PowerMode::Active;
    replies.identify = DiskIdentify(2);
    replies.smart = c.smart;
    replies.problem = c.problem;
    const PortDrive drive = DriveOfAtaReplies(3, replies);
    EXPECT_EQ(drive.crcErrors, std::nullopt);
    EXPECT_EQ(drive.smartProblem, c.expected);
    EXPECT_EQ(drive.smart, c.state);
    EXPECT_TRUE(drive.defectSigns.empty());
  }
}

TEST(AtaReplies, OpticalDriveKeepsNoSmartAttributes) {
  AtaReplies replies;
  replies.device = "\\\\.\\CdRom0";
  replies.kind = DriveKind::Optical;
  replies.capacityBytes = 4700000000;  // a disc's length is not the drive's capacity
  replies.identify = DvdIdentify();
  const PortDrive drive = DriveOfAtaReplies(6, replies);
  EXPECT_EQ(drive.kind, DriveKind::Optical);
  EXPECT_EQ(drive.model, "HL-DT-ST DVDRAM GH24NSD1");
  EXPECT_EQ(drive.capacityBytes, std::nullopt);
  EXPECT_EQ(drive.driveMaxSpeed, kSata2Speed);
  EXPECT_EQ(drive.smart, std::nullopt);
  EXPECT_EQ(drive.smartProblem, "the drive keeps no SMART attributes");
}

// Word 77's field: only a SATA drive has it, and 0 means the drive does not tell.
TEST(AtaReplies, NegotiatedSpeed) {
  const std::pair<uint16_t, std::optional<SataSpeed>> cases[] = {
      {1, kSata1Speed}, {2, kSata2Speed}, {3, kSata3Speed}, {0, std::nullopt}, {7, std::nullopt}};
  for (const auto& [field, speed] : cases) {
    AtaReplies replies = Disk();
    replies.identify = DiskIdentify(field);
    EXPECT_EQ(DriveOfAtaReplies(3, replies).linkSpeed, speed) << field;
  }
  AtaReplies parallel = Disk();
  parallel.identify = DiskIdentify(2);
  PutWord(*parallel.identify, 76, 0x0000);  // a parallel ATA drive: word 77 is not this field
  EXPECT_EQ(DriveOfAtaReplies(3, parallel).linkSpeed, std::nullopt);
}

}  // namespace
