#include "ChipsetModel.h"

#include <string_view>

#include "LpcNames.generated.h"
#include "PciIds.h"

namespace {

// SATA ports of each model as Intel's datasheets give them: six ports, two at 6 Gb/s, except the
// Q65 and B65 (one at 6 Gb/s) and the H61 (four ports, all at 3 Gb/s). The family-wide ids and
// the small-form-factor mobile models (UM67, QS67) are left out: their ports are not known here.
struct PortsOfModel {
  uint16_t device;
  SataPortCounts sata;
};
constexpr PortsOfModel kPortsOfModels[] = {
    {0x1C44, {6, 2}},  // Z68
    {0x1C46, {6, 2}},  // P67
    {0x1C49, {6, 2}},  // HM65
    {0x1C4A, {6, 2}},  // H67
    {0x1C4B, {6, 2}},  // HM67
    {0x1C4C, {6, 1}},  // Q65
    {0x1C4E, {6, 2}},  // Q67
    {0x1C4F, {6, 2}},  // QM67
    {0x1C50, {6, 1}},  // B65
    {0x1C52, {6, 2}},  // C202
    {0x1C54, {6, 2}},  // C204
    {0x1C56, {6, 2}},  // C206
    {0x1C58, {6, 1}},  // Upgraded B65
    {0x1C59, {6, 2}},  // Upgraded HM67
    {0x1C5A, {6, 2}},  // Upgraded Q67
    {0x1C5C, {4, 0}},  // H61
};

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
  for (const PortsOfModel& entry : kPortsOfModels)
    if (entry.device == lpcDevice) model.sata = entry.sata;
  return model;
}

std::optional<std::string> SteppingOf(uint8_t revision) {
  switch (revision) {
    case 0x04: return "B2";
    case 0x05: return "B3";
    default: return std::nullopt;
  }
}
