/*
 * Lists the present disks and optical drives, works out which hang on the chipset's SATA
 * controller, and gathers identity, capacity and SMART data for those. Each listed drive goes
 * through the same path: open it, read its SCSI address, walk its device tree ancestors, and let
 * PlaceOfDrive choose the port. Only a drive placed on the chipset is questioned further, first
 * through the class driver and then with ATA commands. Failures do not stop the survey: they end
 * up as notes or as a problem text in the drive's replies. The function table must be found
 * complete before any list is made, because the helpers call through it unchecked.
 */
#include "WindowsDrives.h"

#include <windows.h>

#include <cfgmgr32.h>
#include <ntddscsi.h>
#include <setupapi.h>
#include <winioctl.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "Handles.h"
#include "StorageStack.h"
#include "SystemLibrary.h"
#include "Utf8.h"

namespace {

// The device interface classes of disks and of CD/DVD drives.
constexpr GUID kDiskInterface = {0x53f56307, 0xb6bf, 0x11d0, {0x94, 0xf2, 0x00, 0xa0, 0xc9, 0x1e, 0xfb, 0x8b}};
constexpr GUID kCdRomInterface = {0x53f56308, 0xb6bf, 0x11d0, {0x94, 0xf2, 0x00, 0xa0, 0xc9, 0x1e, 0xfb, 0x8b}};
// Enough for any chain from a drive up to the root.
constexpr int kMostAncestors = 12;
// Seconds a drive gets for one ATA command.
constexpr ULONG kAtaTimeoutSeconds = 10;

// The storage stack's calls, from System32 only: setupapi and cfgmgr32 are loaded on use.
struct DeviceTreeCalls {
  decltype(&::SetupDiGetClassDevsW) getClassDevs =
      SystemFunction<decltype(&::SetupDiGetClassDevsW)>(L"setupapi.dll", "SetupDiGetClassDevsW");
  decltype(&::SetupDiEnumDeviceInterfaces) enumInterfaces =
      SystemFunction<decltype(&::SetupDiEnumDeviceInterfaces)>(L"setupapi.dll", "SetupDiEnumDeviceInterfaces");
  decltype(&::SetupDiGetDeviceInterfaceDetailW) interfaceDetail =
      SystemFunction<decltype(&::SetupDiGetDeviceInterfaceDetailW)>(L"setupapi.dll",
                                                                    "SetupDiGetDeviceInterfaceDetailW");
  decltype(&::SetupDiDestroyDeviceInfoList) destroyList =
      SystemFunction<decltype(&::SetupDiDestroyDeviceInfoList)>(L"setupapi.dll", "SetupDiDestroyDeviceInfoList");
  decltype(&::CM_Get_Parent) parent = SystemFunction<decltype(&::CM_Get_Parent)>(L"cfgmgr32.dll", "CM_Get_Parent");
  decltype(&::CM_Get_DevNode_Registry_PropertyW) property =
      SystemFunction<decltype(&::CM_Get_DevNode_Registry_PropertyW)>(L"cfgmgr32.dll",
                                                                     "CM_Get_DevNode_Registry_PropertyW");

  // The helpers call these pointers without a null test, so one missing function rules out the
  // whole table.
  bool Complete() const {
    return getClassDevs && enumInterfaces && interfaceDetail && destroyList && parent && property;
  }
};

// A device information list, destroyed with it.
class DeviceList {
 public:
  // DIGCF_DEVICEINTERFACE is needed because the GUID names an interface class, not a setup class.
  // DIGCF_PRESENT leaves out devices that Windows remembers but that are not attached now.
  DeviceList(const DeviceTreeCalls& calls, const GUID& interfaceClass)
      : m_calls(calls),
        m_list(calls.getClassDevs(&interfaceClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE)) {}
  // A copy would destroy the same list a second time.
  DeviceList(const DeviceList&) = delete;
  DeviceList& operator=(const DeviceList&) = delete;
  ~DeviceList() {
    // SetupDiGetClassDevs reports failure as INVALID_HANDLE_VALUE, not as null.
    if (m_list != INVALID_HANDLE_VALUE) m_calls.destroyList(m_list);
  }
  HDEVINFO get() const { return m_list; }

 private:
  // Held by reference for the destructor's call, so the table must outlive the list.
  const DeviceTreeCalls& m_calls;
  HDEVINFO m_list;
};

// A drive Windows lists: the path to open it by and its node in the device tree.
struct ListedDrive {
  std::wstring path;
  DEVINST node = 0;
  DriveKind kind = DriveKind::Disk;
};

// Returns an empty vector when the class cannot be listed. An interface whose details cannot be
// read is skipped and the others are kept.
std::vector<ListedDrive> ListDrives(const DeviceTreeCalls& calls, const GUID& interfaceClass, DriveKind kind) {
  std::vector<ListedDrive> drives;
  const DeviceList list(calls, interfaceClass);
  if (list.get() == INVALID_HANDLE_VALUE) return drives;
  SP_DEVICE_INTERFACE_DATA item{};
  // SetupAPI checks cbSize to tell the structure's version and refuses the call if it is not set.
  item.cbSize = sizeof item;
  // Any FALSE ends the loop, so an error midway looks the same as the end of the list.
  for (DWORD index = 0; calls.enumInterfaces(list.get(), nullptr, &interfaceClass, index, &item); ++index) {
    DWORD size = 0;
    // With no buffer this call is expected to fail; it is made for the size alone, so its result
    // is not tested.
    calls.interfaceDetail(list.get(), &item, nullptr, 0, &size, nullptr);
    // The size is still 0 if even the size query failed. The check also makes sure the buffer can
    // hold the structure it is cast to.
    if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) continue;
    std::vector<std::byte> buffer(size);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
    // This is the size of the fixed structure, not of the buffer with the path behind it; the call
    // fails with the buffer's size here.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    if (!calls.interfaceDetail(list.get(), &item, detail, size, nullptr, &device)) continue;
    // The path is copied into a wstring here, since detail points into a buffer that goes at the
    // end of this pass.
    drives.push_back({detail->DevicePath, device.DevInst, kind});
  }
  return drives;
}

// A registry property of a device node as bytes; empty when it has none.
std::vector<std::byte> NodeProperty(const DeviceTreeCalls& calls, DEVINST node, ULONG property) {
  ULONG type = 0, size = 0;
  // A null buffer makes CR_BUFFER_SMALL the good answer: the property exists and size now holds
  // its bytes.
  if (calls.property(node, property, &type, nullptr, &size, 0) != CR_BUFFER_SMALL || size == 0) return {};
  std::vector<std::byte> value(size);
  if (calls.property(node, property, &type, value.data(), &size, 0) != CR_SUCCESS) return {};
  // The second call may report fewer bytes than the first, so the zeros left at the end are cut
  // off.
  value.resize(size);
  return value;
}

// The strings of a REG_SZ or REG_MULTI_SZ value.
std::vector<std::string> StringsOf(const std::vector<std::byte>& value) {
  std::vector<std::string> strings;
  const auto* text = reinterpret_cast<const wchar_t*>(value.data());
  const size_t length = value.size() / sizeof(wchar_t);
  // Each null closes a string, and empty strings are skipped, which also drops the extra null
  // ending a REG_MULTI_SZ. For A, null, B, C, null, null: at 1 gives "A", at 4 gives "BC", and at
  // 5 equals start, so nothing is added. Text with no closing null is not returned.
  for (size_t start = 0, at = 0; at < length; ++at) {
    if (text[at] != L'\0') continue;
    if (at > start) strings.push_back(ToUtf8(std::wstring_view(text + start, at - start)));
    start = at + 1;
  }
  return strings;
}

// A property the node lacks leaves its field as DeviceNodeFacts starts it, so a bare node still
// yields an entry.
DeviceNodeFacts FactsOfNode(const DeviceTreeCalls& calls, DEVINST node) {
  DeviceNodeFacts facts;
  if (const auto service = StringsOf(NodeProperty(calls, node, CM_DRP_SERVICE)); !service.empty())
    facts.service = service.front();
  facts.locationPaths = StringsOf(NodeProperty(calls, node, CM_DRP_LOCATION_PATHS));
  if (const auto text = StringsOf(NodeProperty(calls, node, CM_DRP_LOCATION_INFORMATION)); !text.empty())
    facts.locationInformation = text.front();
  // The address is a binary DWORD, not text. It is taken only at exactly that size, and copied
  // because the byte buffer is not a DWORD object.
  if (const auto address = NodeProperty(calls, node, CM_DRP_ADDRESS); address.size() == sizeof(DWORD)) {
    DWORD value = 0;
    std::memcpy(&value, address.data(), sizeof value);
    facts.address = value;
  }
  return facts;
}

// The nearest parent comes first and the drive's own node is not included. The walk ends at the
// root, where CM_Get_Parent fails, or at the limit.
std::vector<DeviceNodeFacts> AncestorsOf(const DeviceTreeCalls& calls, DEVINST node) {
  std::vector<DeviceNodeFacts> ancestors;
  DEVINST parent = 0;
  for (int i = 0; i < kMostAncestors && calls.parent(&parent, node, 0) == CR_SUCCESS; ++i, node = parent)
    ancestors.push_back(FactsOfNode(calls, parent));
  return ancestors;
}

// A device control call with a fixed-size answer.
template <typename Answer>
std::optional<Answer> Ask(HANDLE device, DWORD code, const void* question = nullptr, DWORD questionSize = 0) {
  // Zeroed first, so whatever a driver leaves unwritten reads as 0.
  Answer answer{};
  DWORD returned = 0;
  if (!::DeviceIoControl(device, code, const_cast<void*>(question), questionSize, &answer, sizeof answer, &returned,
                         nullptr))
    return std::nullopt;
  return answer;
}

std::optional<ScsiAddressFacts> ScsiAddressOf(HANDLE device) {
  const auto address = Ask<SCSI_ADDRESS>(device, IOCTL_SCSI_GET_ADDRESS);
  if (!address) return std::nullopt;
  return ScsiAddressFacts{address->PortNumber, address->PathId, address->TargetId, address->Lun};
}

// A disk with device number 2 becomes \\.\PhysicalDrive2. The name is empty when the driver gives
// no number, and the survey's note then falls back to the interface path.
std::string DeviceNameOf(HANDLE device, DriveKind kind) {
  const auto number = Ask<STORAGE_DEVICE_NUMBER>(device, IOCTL_STORAGE_GET_DEVICE_NUMBER);
  if (!number) return {};
  return (kind == DriveKind::Disk ? "\\\\.\\PhysicalDrive" : "\\\\.\\CdRom") + std::to_string(number->DeviceNumber);
}

std::optional<std::string> DescriptorText(const std::vector<std::byte>& buffer, DWORD offset) {
  // Offset 0 is how the descriptor says that it has no such string.
  if (offset == 0 || offset >= buffer.size()) return std::nullopt;
  std::string text(reinterpret_cast<const char*>(buffer.data()) + offset,
                   strnlen(reinterpret_cast<const char*>(buffer.data()) + offset, buffer.size() - offset));
  // The fields are padded with spaces. For "  AB12 " first is 2 and last is 5, so four characters
  // are kept; a field of spaces alone counts as absent.
  const size_t first = text.find_first_not_of(' '), last = text.find_last_not_of(' ');
  if (first == std::string::npos) return std::nullopt;
  return text.substr(first, last - first + 1);
}

// The class driver's description of the drive: model and serial as it keeps them, with no I/O
// to the drive.
void ReadDescriptor(HANDLE device, AtaReplies& replies) {
  STORAGE_PROPERTY_QUERY query{};
  query.PropertyId = StorageDeviceProperty;
  query.QueryType = PropertyStandardQuery;
  std::vector<std::byte> buffer(1024);
  DWORD returned = 0;
  if (!::DeviceIoControl(device, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, buffer.data(),
                         static_cast<DWORD>(buffer.size()), &returned, nullptr) ||
      returned < sizeof(STORAGE_DEVICE_DESCRIPTOR))
    return;
  // From here the buffer's size is what the driver really returned, and DescriptorText uses it as
  // the limit for offsets and string ends.
  buffer.resize(returned);
  const auto* descriptor = reinterpret_cast<const STORAGE_DEVICE_DESCRIPTOR*>(buffer.data());
  // Vendor "ABC" with product "X1" gives the model "ABC X1", while vendor "ATA" gives just "X1".
  // Without a product there is no model, even if a vendor is known.
  const auto vendor = DescriptorText(buffer, descriptor->VendorIdOffset);
  const auto product = DescriptorText(buffer, descriptor->ProductIdOffset);
  // ATA drives behind a SCSI translation name "ATA" as their vendor.
  replies.model = vendor && product && *vendor != "ATA" ? *vendor + " " + *product : product;
  replies.serial = DescriptorText(buffer, descriptor->SerialNumberOffset);
}

// One ATA command through IOCTL_ATA_PASS_THROUGH, with a sector of data in or none. The task file
// the drive answered with is left in the header.
struct AtaCommand {
  // Header and data form one block because the same buffer is both input and output of the control
  // call; the data is found by its offset from the header.
  ATA_PASS_THROUGH_EX header{};
  uint8_t data[kAtaSectorBytes]{};
};

// The caller fills in the task file beforehand; the rest of the header is set here. False means
// that either the control call failed or the drive reported an error.
bool RunAtaCommand(HANDLE device, AtaCommand& command, bool dataIn) {
  command.header.Length = sizeof command.header;
  command.header.AtaFlags = ATA_FLAGS_DRDY_REQUIRED | (dataIn ? ATA_FLAGS_DATA_IN : 0);
  command.header.DataTransferLength = dataIn ? kAtaSectorBytes : 0;
  command.header.DataBufferOffset = dataIn ? offsetof(AtaCommand, data) : 0;
  command.header.TimeOutValue = kAtaTimeoutSeconds;
  const DWORD size = dataIn ? sizeof command : sizeof command.header;
  DWORD returned = 0;
  const bool done =
      ::DeviceIoControl(device, IOCTL_ATA_PASS_THROUGH, &command, size, &command, size, &returned, nullptr) != FALSE;
  // On return, index 6 holds the status register in place of the command code, and bit 0 is its
  // error bit. A status of 0x50 passes, while 0x51 fails although the control call itself
  // succeeded.
  constexpr uint8_t kStatusError = 0x01;
  return done && (command.header.CurrentTaskFile[6] & kStatusError) == 0;
}

std::optional<std::vector<uint8_t>> SectorOf(HANDLE device, uint8_t commandCode, uint8_t features = 0,
                                             uint8_t lbaMid = 0, uint8_t lbaHigh = 0) {
  AtaCommand command;
  // The task file runs: features, sector count, LBA low, mid, high, device, command. Index 5, the
  // device register, stays 0.
  command.header.CurrentTaskFile[0] = features;
  command.header.CurrentTaskFile[1] = 1;  // one sector
  // Of the calls made here only SMART passes features, so the IDENTIFY commands go out with 0.
  command.header.CurrentTaskFile[2] = features ? 1 : 0;
  command.header.CurrentTaskFile[3] = lbaMid;
  command.header.CurrentTaskFile[4] = lbaHigh;
  command.header.CurrentTaskFile[6] = commandCode;
  if (!RunAtaCommand(device, command, true)) return std::nullopt;
  return std::vector<uint8_t>(std::begin(command.data), std::end(command.data));
}

// CHECK POWER MODE first: IDENTIFY and SMART READ DATA would spin a sleeping drive up.
void AskTheDrive(HANDLE device, AtaReplies& replies) {
  constexpr uint8_t kCheckPowerMode = 0xE5, kIdentify = 0xEC, kIdentifyPacket = 0xA1, kSmart = 0xB0;
  // The SMART command is accepted only with 0x4F and 0xC2 in LBA mid and high; the features
  // register picks the subcommand.
  constexpr uint8_t kSmartReadData = 0xD0, kSmartMid = 0x4F, kSmartHigh = 0xC2;
  // Optical drives skip the power check and SMART, and are asked only for IDENTIFY PACKET DEVICE.
  if (replies.kind == DriveKind::Disk) {
    AtaCommand power;
    power.header.CurrentTaskFile[6] = kCheckPowerMode;
    if (!RunAtaCommand(device, power, false)) {
      replies.problem = "the drive refused ATA pass-through, so its SMART data could not be read";
      return;
    }
    // CHECK POWER MODE transfers no data: its answer comes back in the sector count register,
    // index 1.
    replies.power = PowerModeOf(power.header.CurrentTaskFile[1]);
    // Only a drive that says it is active is asked more: one in standby, or one whose answer is
    // not known, might spin up.
    if (replies.power != PowerMode::Active) return;
  }
  // A failed IDENTIFY just leaves this empty, and a disk is still asked for SMART data.
  replies.identify = SectorOf(device, replies.kind == DriveKind::Disk ? kIdentify : kIdentifyPacket);
  if (replies.kind != DriveKind::Disk) return;
  replies.smart = SectorOf(device, kSmart, kSmartReadData, kSmartMid, kSmartHigh);
  if (!replies.smart) replies.problem = "the drive did not answer SMART READ DATA (SMART may be off)";
}

// The class driver's answers are gathered first and need no pass-through, so a drive opened
// without read and write access still gets what they hold.
AtaReplies RepliesOf(HANDLE device, const ListedDrive& listed, bool mayPassThrough) {
  AtaReplies replies;
  replies.kind = listed.kind;
  replies.device = DeviceNameOf(device, listed.kind);
  ReadDescriptor(device, replies);
  if (listed.kind == DriveKind::Disk)
    if (const auto length = Ask<GET_LENGTH_INFORMATION>(device, IOCTL_DISK_GET_LENGTH_INFO))
      replies.capacityBytes = static_cast<uint64_t>(length->Length.QuadPart);
  if (mayPassThrough)
    AskTheDrive(device, replies);
  else
    replies.problem = "ATA pass-through needs administrator rights, so the drive's SMART data could not be read";
  return replies;
}

}  // namespace

DriveSurvey SurveyWindowsDrives() {
  DriveSurvey survey;
  // Stays true on the early returns below as well; there the notes tell why no port is filled.
  survey.done = true;
  const DeviceTreeCalls calls;
  if (!calls.Complete()) {
    survey.notes.push_back(
        "Windows' device tree cannot be asked here (setupapi.dll or cfgmgr32.dll is missing), so "
        "the drives are not known");
    return survey;
  }
  std::vector<ListedDrive> listed = ListDrives(calls, kDiskInterface, DriveKind::Disk);
  for (ListedDrive& cdrom : ListDrives(calls, kCdRomInterface, DriveKind::Optical)) listed.push_back(std::move(cdrom));
  if (listed.empty()) {
    survey.notes.push_back("Windows lists no disks or optical drives, so the drives on the ports are not known");
    return survey;
  }

  bool anyOnChipset = false;
  for (const ListedDrive& drive : listed) {
    // Read and write access is what ATA pass-through asks; the address and the descriptor need none.
    FileHandle device(::CreateFileW(drive.path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    // Taken before the second attempt, which asks for no access: that handle serves for queries
    // but not for ATA commands.
    const bool mayPassThrough = static_cast<bool>(device);
    if (!device)
      device.reset(
          ::CreateFileW(drive.path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    const std::optional<ScsiAddressFacts> scsi =
        device ? ScsiAddressOf(device.get()) : std::optional<ScsiAddressFacts>();
    // The ancestors come from the device tree, so a drive that could not be opened can still be
    // placed, just without a SCSI address.
    const DrivePlace place = PlaceOfDrive(AncestorsOf(calls, drive.node), scsi);
    // Drives elsewhere are dropped before RepliesOf, so no ATA command is sent to them.
    if (!place.onChipset) continue;
    anyOnChipset = true;
    AtaReplies replies;
    if (device) {
      replies = RepliesOf(device.get(), drive, mayPassThrough);
    } else {
      replies.device = ToUtf8(drive.path);
      replies.kind = drive.kind;
      replies.problem = "Windows did not let the drive be opened";
    }
    // Checked only after the replies are gathered, because the note uses the device name from
    // them.
    if (!place.port) {
      survey.notes.push_back((replies.device.empty() ? ToUtf8(drive.path) : replies.device) +
                             " hangs on the chipset's SATA controller, but " + place.problem);
      continue;
    }
    // Ports count from 1 and the array from 0, so port 1 goes to ports[0]. The first drive found
    // for a port keeps it, and disks are listed before optical drives.
    if (!survey.ports[*place.port - 1]) survey.ports[*place.port - 1] = DriveOfAtaReplies(*place.port, replies);
  }
  if (!anyOnChipset)
    survey.notes.push_back("none of the " + std::to_string(listed.size()) +
                           " drives Windows lists hangs on the chipset's SATA controller (00:1f.2, 00:1f.5), so the "
                           "drives on the ports are not known");
  else
    survey.notes.push_back("Windows keeps no count of a link's speed-downs");
  return survey;
}
