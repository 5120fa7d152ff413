#include "StorageStack.h"

#include "DefectSigns.h"
#include "IdentifyData.h"
#include "StoragePort.h"

namespace {

constexpr uint32_t kFirstSataFunction = 0x1F * 8 + 2;
constexpr uint32_t kSecondSataFunction = 0x1F * 8 + 5;
// ATAPI's command set 05h: CD and DVD drives.
constexpr int kPacketTypeOptical = 5;

bool HasPciPath(const DeviceNodeFacts& node) {
  for (const std::string& path : node.locationPaths)
    if (path.rfind("PCIROOT(", 0) == 0) return true;
  return false;
}

// The PCI function of bus 0 a node is, by its PCI location path or, where Windows gives none
// (XP), its location text.
std::optional<uint32_t> FunctionOfNode(const DeviceNodeFacts& node) {
  if (!HasPciPath(node)) return FunctionOfLocation(node.locationInformation);
  for (const std::string& path : node.locationPaths)
    if (const auto function = FunctionOfLocation(path)) return function;
  return std::nullopt;
}

// The nearest node above the drive that is a PCI function of bus 0: the adapter it hangs on. A
// node on a PCI path that is not such a function (behind a bridge, a USB device) means the drive
// hangs elsewhere.
std::optional<size_t> AdapterIndex(const std::vector<DeviceNodeFacts>& ancestors) {
  for (size_t i = 0; i < ancestors.size(); ++i) {
    if (FunctionOfNode(ancestors[i])) return i;
    if (HasPciPath(ancestors[i])) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

DrivePlace PlaceOfDrive(const std::vector<DeviceNodeFacts>& ancestors, const std::optional<ScsiAddressFacts>& scsi) {
  DrivePlace place;
  const std::optional<size_t> adapterAt = AdapterIndex(ancestors);
  if (!adapterAt) return place;
  const DeviceNodeFacts& adapter = ancestors[*adapterAt];
  const uint32_t function = *FunctionOfNode(adapter);
  if (function != kFirstSataFunction && function != kSecondSataFunction) return place;
  place.onChipset = true;

  const PortNumbering numbering = NumberingOfDriver(adapter.service);
  if (numbering == PortNumbering::Unknown) {
    place.problem = "its controller's driver (" + (adapter.service.empty() ? std::string("none") : adapter.service) +
                    ") numbers the ports in a way not known here, so its port is not known";
    return place;
  }
  if (!scsi) {
    place.problem = "Windows gave no SCSI address for it, so its port is not known";
    return place;
  }
  DiskAddress address{scsi->pathId, scsi->targetId, scsi->lun};
  if (*adapterAt > 0) {
    // ataport's drivers: a channel node between the drive and the controller tells the channel.
    const std::optional<uint32_t> channel = ancestors[*adapterAt - 1].address;
    if (!channel || *channel > 0xFF) {
      place.problem = "Windows gave no channel number for it, so its port is not known";
      return place;
    }
    address.channel = static_cast<uint8_t>(*channel);
  }
  place.port = PortOfDisk(function, numbering, address);
  if (!place.port) place.problem = "its address on the controller gives no port of the chipset";
  return place;
}

PortDrive DriveOfAtaReplies(int port, const AtaReplies& replies) {
  PortDrive drive;
  drive.device = replies.device;
  drive.kind = replies.kind;
  drive.model = replies.model;
  drive.serial = replies.serial;
  if (replies.kind == DriveKind::Disk) drive.capacityBytes = replies.capacityBytes;

  const std::optional<IdentifyWords> words =
      replies.identify ? IdentifyFromBlock(*replies.identify) : std::optional<IdentifyWords>();
  if (words) {
    const IdentifyFacts identify = ReadIdentify(*words);
    if (identify.packetDevice)
      drive.kind = identify.packetType == kPacketTypeOptical ? DriveKind::Optical : DriveKind::Other;
    if (identify.model) drive.model = identify.model;
    if (identify.serial) drive.serial = identify.serial;
    if (identify.capacityBytes) drive.capacityBytes = identify.capacityBytes;
    drive.linkSpeed = identify.linkSpeed;
    drive.driveMaxSpeed = identify.topSpeed;
  }

  if (drive.kind != DriveKind::Disk) {
    drive.smartProblem = "the drive keeps no SMART attributes";
  } else if (replies.power == PowerMode::Standby) {
    drive.smart = SmartState::Asleep;
    drive.smartProblem = "the drive sleeps and was not woken";
  } else if (replies.power == PowerMode::Unknown) {
    drive.smart = SmartState::NoData;
    drive.smartProblem = "the drive's power mode is not known, so it was not asked (that might wake it)";
  } else if (!replies.smart) {
    drive.smart = SmartState::NoData;
    drive.smartProblem = replies.problem.empty() ? "the drive gave no SMART data" : replies.problem;
  } else {
    drive.crcErrors = CrcErrorsFromSmartBlock(*replies.smart);
    drive.smart = SmartState::Read;
    if (!drive.crcErrors)
      drive.smartProblem = "the drive's SMART data holds no attribute 199, the interface CRC count, or is damaged";
  }
  drive.defectSigns = DefectSignsOf(port, LinkCountsOf(drive));
  return drive;
}
