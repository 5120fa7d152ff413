#include "ChipsetModel.h"

#include <string_view>

#include "LpcNames.generated.h"
#include "PciIds.h"

namespace {

// SATA ports of each model, our ports 1-6 (the chipset's 0-5), in Gb/s, 0 for a port the model
// does not have. Six ports, the first two at 6 Gb/s, except:
//  - the Q65 and B65: one port at 6 Gb/s, the chipset's port 0;
//  - the H61: four ports, all at 3 Gb/s, and they are the chipset's ports 0, 1, 4 and 5 (ours 1, 2,
//    5 and 6), not 0-3. Real H61 boards show it: with the ports in IDE mode, the port control
//    register (offset 0x92) of 00:1f.2 enables its ports 0-1 only (low byte 0x03, ports 2-3 off),
//    and that of 00:1f.5 enables ports 4-5, where drives are present (bits 8-9 of 0x0203, 0x0303).
// The family-wide ids and the small-form-factor mobile models (UM67, QS67) are left out: their
// ports are not known here.
struct PortsOfModel {
  uint16_t device;
  PortSpeeds speeds;
};
constexpr PortSpeeds kSixPorts = {6, 6, 3, 3, 3, 3};
constexpr PortSpeeds kOneAt6Gbps = {6, 3, 3, 3, 3, 3};
constexpr PortsOfModel kPortsOfModels[] = {
    {0x1C44, kSixPorts},           // Z68
    {0x1C46, kSixPorts},           // P67
    {0x1C49, kSixPorts},           // HM65
    {0x1C4A, kSixPorts},           // H67
    {0x1C4B, kSixPorts},           // HM67
    {0x1C4C, kOneAt6Gbps},         // Q65
    {0x1C4E, kSixPorts},           // Q67
    {0x1C4F, kSixPorts},           // QM67
    {0x1C50, kOneAt6Gbps},         // B65
    {0x1C52, kSixPorts},           // C202
    {0x1C54, kSixPorts},           // C204
    {0x1C56, kSixPorts},           // C206
    {0x1C58, kOneAt6Gbps},         // Upgraded B65
    {0x1C59, kSixPorts},           // Upgraded HM67
    {0x1C5A, kSixPorts},           // Upgraded Q67
    {0x1C5C, {3, 3, 0, 0, 3, 3}},  // H61
};

SataPortCounts CountsOf(const PortSpeeds& speeds) {
  SataPortCounts counts;
  for (const int speed : speeds) {
    counts.total += speed > 0;
    counts.at6Gbps += speed == 6;
  }
  return counts;
}

// "H61 Express Chipset LPC Controller" -> "H61"; the family-wide names ("6 Series/C200 Series
// Chipset Family LPC Controller", "Mobile 6 Series ...") name no model.
std::string ModelOfName(std::string_view name) {
  if (name.find("Series") != std::string_view::npos) return {};
  for (const std::string_view suffix : {" Express Chipset LPC Controller", " Chipset LPC Controller"}) {
    if (name.size() > suffix.size() && name.substr(name.size() - suffix.size()) == suffix)
      return std::string(name.substr(0, name.size() - suffix.size()));
  }
  return {};
}

}  // namespace

bool IsSixSeriesLpcDevice(uint16_t device) { return device >= 0x1C40 && device <= 0x1C5F; }

std::optional<std::string> BuiltLpcName(uint16_t lpcDevice) {
  for (const LpcNameEntry& entry : kBuiltLpcNames)
    if (entry.device == lpcDevice) return std::string(entry.name);
  return std::nullopt;
}

ChipsetModel IdentifyModel(uint16_t lpcDevice, const std::optional<std::string>& pciIds) {
  ChipsetModel model;
  model.lpcDevice = lpcDevice;
  if (!IsSixSeriesLpcDevice(lpcDevice)) return model;
  std::optional<std::string> name;
  if (pciIds) name = PciIdsDeviceName(*pciIds, kIntelVendor, lpcDevice);
  if (!name) name = BuiltLpcName(lpcDevice);
  model.name = name.value_or("");
  model.model = ModelOfName(model.name);
  for (const PortsOfModel& entry : kPortsOfModels) {
    if (entry.device != lpcDevice) continue;
    model.ports = entry.speeds;
    model.sata = CountsOf(entry.speeds);
  }
  return model;
}

std::optional<std::string> SteppingOf(uint8_t revision) {
  switch (revision) {
    case 0x04: return "B2";
    case 0x05: return "B3";
    default: return std::nullopt;
  }
}
