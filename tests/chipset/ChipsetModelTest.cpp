// The chipset model: names from a pci.ids list, the table made at build time from Debian's list,
// the SATA ports of each model and the stepping of each revision.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "ChipsetModel.h"
#include "PciIds.h"

namespace {

// A few lines in the list's own layout: two vendors, subsystems, classes after the last vendor.
constexpr char kSmallList[] =
    "# comment 8086  not a vendor\n"
    "10de  NVIDIA Corporation\n"
    "\t1c5c  GP107 [not ours]\n"
    "8086  Intel Corporation\n"
    "\t1c22  6 Series/C200 Series Chipset Family SMBus Controller\n"
    "\t1C5C  H61 Express Chipset LPC Controller (renamed)\r\n"
    "\t\t1043 844d  P8H61-M LX\n"
    "\t1c4a\tH67 Express Chipset LPC Controller\n"
    "\t1c50  \n"
    "C 06  Bridge\n"
    "\t01  ISA bridge\n";

TEST(PciIds, FindsTheDeviceOfTheVendorOnly) {
  const std::pair<uint16_t, std::optional<std::string>> cases[] = {
      {0x1C5C, "H61 Express Chipset LPC Controller (renamed)"},  // ids in capitals, CRLF
      {0x1C4A, "H67 Express Chipset LPC Controller"},            // a tab between id and name
      {0x1C22, "6 Series/C200 Series Chipset Family SMBus Controller"},
      {0x1C50, std::nullopt},  // an id without a name
      {0x1C44, std::nullopt},  // not in the list
      {0x0001, std::nullopt},  // the class lines are not devices of the last vendor
  };
  for (const auto& [device, name] : cases) {
    SCOPED_TRACE(device);
    EXPECT_EQ(PciIdsDeviceName(kSmallList, 0x8086, device), name);
  }
  EXPECT_EQ(PciIdsDeviceName(kSmallList, 0x10DE, 0x1C5C), "GP107 [not ours]");
  EXPECT_EQ(PciIdsDeviceName("", 0x8086, 0x1C5C), std::nullopt);
}

std::optional<std::string> SystemPciIds() {
  std::ifstream in(CORVANA_PCI_IDS_FILE, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The table the build made holds what the list it was made from says, for every id of the family.
TEST(ChipsetModel, BuiltTableMatchesTheListItWasMadeFrom) {
  const std::optional<std::string> list = SystemPciIds();
  ASSERT_TRUE(list) << "cannot read " << CORVANA_PCI_IDS_FILE;
  int named = 0;
  for (uint16_t device = 0x1C40; device <= 0x1C5F; ++device) {
    SCOPED_TRACE(device);
    const std::optional<std::string> listed = PciIdsDeviceName(*list, 0x8086, device);
    EXPECT_EQ(BuiltLpcName(device), listed);
    named += listed.has_value();
  }
  EXPECT_GE(named, 20) << "the family's ids are missing from the list";
  EXPECT_EQ(BuiltLpcName(0x1C3F), std::nullopt);
  EXPECT_EQ(BuiltLpcName(0x1C60), std::nullopt);
}

TEST(ChipsetModel, ModelsAndTheirPorts) {
  struct Case {
    uint16_t device;
    const char* model;
    int ports, at6Gbps;  // -1: not known
  };
  const Case cases[] = {
      {0x1C44, "Z68", 6, 2},  {0x1C46, "P67", 6, 2},    {0x1C4A, "H67", 6, 2},
      {0x1C4C, "Q65", 6, 1},  {0x1C4E, "Q67", 6, 2},    {0x1C50, "B65", 6, 1},
      {0x1C5C, "H61", 4, 0},  {0x1C52, "C202", 6, 2},   {0x1C54, "C204", 6, 2},
      {0x1C56, "C206", 6, 2}, {0x1C49, "HM65", 6, 2},   {0x1C4B, "HM67", 6, 2},
      {0x1C4F, "QM67", 6, 2}, {0x1C47, "UM67", -1, -1}, {0x1C4D, "QS67", -1, -1},
      {0x1C42, "", -1, -1},  // an id pci.ids names only as the family
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    const ChipsetModel model = IdentifyModel(c.device, std::nullopt);
    EXPECT_EQ(model.lpcDevice, c.device);
    EXPECT_EQ(model.model, c.model);
    EXPECT_FALSE(model.name.empty());
    ASSERT_EQ(model.sata.has_value(), c.ports >= 0);
    if (model.sata) {
      EXPECT_EQ(model.sata->total, c.ports);
      EXPECT_EQ(model.sata->at6Gbps, c.at6Gbps);
    }
  }
  // Port by port: the H61's four are the chipset's ports 0, 1, 4 and 5 (ours 1, 2, 5, 6), as the
  // port control registers of real H61 boards enable them; a B65 runs only port 1 at 6 Gb/s.
  EXPECT_EQ(IdentifyModel(0x1C5C, std::nullopt).ports, (PortSpeeds{3, 3, 0, 0, 3, 3}));
  EXPECT_EQ(IdentifyModel(0x1C50, std::nullopt).ports, (PortSpeeds{6, 3, 3, 3, 3, 3}));
  EXPECT_EQ(IdentifyModel(0x1C4C, std::nullopt).ports, (PortSpeeds{6, 3, 3, 3, 3, 3}));
  EXPECT_EQ(IdentifyModel(0x1C44, std::nullopt).ports, (PortSpeeds{6, 6, 3, 3, 3, 3}));
  EXPECT_EQ(IdentifyModel(0x1C47, std::nullopt).ports, std::nullopt);
  // Outside the family nothing is named, whatever a list says.
  const ChipsetModel h77 =
      IdentifyModel(0x1E4A, std::string("8086  Intel\n\t1e4a  H77 Express Chipset LPC Controller\n"));
  EXPECT_EQ(h77.name, "");
  EXPECT_EQ(h77.model, "");
  EXPECT_FALSE(h77.sata);
}

TEST(ChipsetModel, ListReadAtRunTimeComesFirst) {
  EXPECT_EQ(IdentifyModel(0x1C5C, std::string(kSmallList)).name, "H61 Express Chipset LPC Controller (renamed)");
  // A list without the id, or none at all: the built table.
  EXPECT_EQ(IdentifyModel(0x1C44, std::string(kSmallList)).name, "Z68 Express Chipset LPC Controller");
  EXPECT_EQ(IdentifyModel(0x1C50, std::string(kSmallList)).model, "B65");
  EXPECT_EQ(IdentifyModel(0x1C56, std::nullopt).name, "C206 Chipset LPC Controller");
}

TEST(ChipsetModel, SteppingOfTheRevision) {
  EXPECT_EQ(SteppingOf(0x04), "B2");
  EXPECT_EQ(SteppingOf(0x05), "B3");
  for (const uint8_t revision : {0x00, 0x01, 0x02, 0x03, 0x06, 0xFF}) EXPECT_EQ(SteppingOf(revision), std::nullopt);
}

}  // namespace
