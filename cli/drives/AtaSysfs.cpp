/*
 * Finds the drives on the chipset's SATA ports by walking a sysfs tree, live or copied. The walk
 * follows each class link to its ATA port folder, groups the ports by PCI function, and only then
 * maps ports to chipset ports, because that needs the function's mode and its ports in numeric
 * order. Drives whose port cannot be worked out go into the problems list instead of being given a
 * guessed port. Missing attributes leave their fields unset and do not stop the walk.
 */
#include "AtaSysfs.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <system_error>

#include "TextFiles.h"

namespace fs = std::filesystem;

namespace {

// Strips the line end the kernel writes, which would otherwise make Number refuse the text and
// comparisons such as the one with "atapi" fail.
std::optional<std::string> ReadAttribute(const fs::path& file) {
  std::optional<std::string> text = ReadTextFile(file.string());
  if (text) {
    while (!text->empty() && (text->back() == '\n' || text->back() == ' ')) text->pop_back();
  }
  return text;
}

// Accepts a text only if all of it is a number: "6 x", "" and an overflowing value give nothing.
// The "0x" is removed here because from_chars does not take it.
std::optional<uint64_t> Number(std::string_view text, int base = 10) {
  if (base == 16 && text.substr(0, 2) == "0x") text.remove_prefix(2);
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// "ata12" -> 12, "dev3.1" -> {3, 1}.
std::optional<uint64_t> NumberAfter(const std::string& name, std::string_view prefix) {
  if (name.rfind(prefix, 0) != 0) return std::nullopt;
  return Number(std::string_view(name).substr(prefix.size()));
}

// Where a link under the tree points, within the tree: a relative target from the link's folder
// (as sysfs writes them, and as a copy with its links keeps them); an absolute one under /sys is
// taken into the copy. The target need not exist (a copy may leave out other controllers).
std::optional<fs::path> LinkTarget(const fs::path& sysRoot, const fs::path& link) {
  std::error_code error;
  const fs::path target = fs::read_symlink(link, error);
  if (error) return std::nullopt;
  if (target.is_absolute()) {
    // "/sys/devices/x" becomes sysRoot/devices/x. A target elsewhere, such as "/etc", comes out
    // starting with ".." and is refused.
    const fs::path relative = target.lexically_relative("/sys");
    if (relative.empty() || *relative.begin() == "..") return std::nullopt;
    return (sysRoot / relative).lexically_normal();
  }
  // Worked out on the text of the path alone: "../../devices/x" in sysRoot/class/ata_port gives
  // sysRoot/devices/x, whether or not that exists.
  const fs::path resolved = (link.parent_path() / target).lexically_normal();
  // A saved copy is someone else's data: its links are followed only within it.
  const fs::path inside = resolved.lexically_relative(sysRoot.lexically_normal());
  if (inside.empty() || *inside.begin() == "..") return std::nullopt;
  return resolved;
}

struct ChipsetAtaPort {
  uint64_t printId = 0;            // N of ataN
  fs::path folder;                 // .../0000:00:1f.2/ataN
  std::optional<uint64_t> portNo;  // `port_no`, 1-based
};

struct SataFunction {
  int function = 0;  // 2 or 5
  bool ahci = false;
  bool modeKnown = false;
  std::vector<ChipsetAtaPort> ports;
};

// The controller's mode from its PCI class (sub-class 06 AHCI, 04 RAID under the ahci driver,
// 01 IDE), read from `class` or else from bytes 9-11 of `config`.
void ReadMode(const fs::path& functionFolder, SataFunction& function) {
  std::optional<uint64_t> classCode;
  if (const auto text = ReadAttribute(functionFolder / "class")) classCode = Number(*text, 16);
  if (!classCode) {
    const auto config = ReadTextFile((functionFolder / "config").string());
    if (config && config->size() >= 12)
      classCode = static_cast<uint64_t>(static_cast<unsigned char>((*config)[11])) << 16 |
                  static_cast<uint64_t>(static_cast<unsigned char>((*config)[10])) << 8 |
                  static_cast<unsigned char>((*config)[9]);
  }
  // The base class must be 01, mass storage: 0x010601 has base class 01 and sub-class 06. Any
  // other class leaves modeKnown false, which the walk reports as a problem.
  if (!classCode || (*classCode >> 16) != 0x01) return;
  const uint64_t subClass = (*classCode >> 8) & 0xFF;
  if (subClass == 0x06 || subClass == 0x04) {
    function.ahci = true;
    function.modeKnown = true;
  } else if (subClass == 0x01) {
    function.modeKnown = true;
  }
}

// The folder's entries whose names start with the prefix, sorted since a directory lists them in
// no set order. The order is that of text, so "ata10" comes before "ata2". A folder that cannot be
// opened gives an empty list.
std::vector<fs::path> Children(const fs::path& folder, std::string_view prefix) {
  std::vector<fs::path> found;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(prefix, 0) == 0) found.push_back(it->path());
  }
  std::sort(found.begin(), found.end());
  return found;
}

// The block device of libata device `deviceNumber` under an ata port folder:
// ataN/hostH/targetH:0:T/H:0:T:L/block/NAME, where T is the device number.
std::string BlockDeviceOf(const fs::path& ataFolder, uint64_t deviceNumber) {
  for (const fs::path& host : Children(ataFolder, "host"))
    for (const fs::path& target : Children(host, "target"))
      for (const fs::path& lun : Children(target, "")) {
        // "H:C:T:L": channel 0 (no port multiplier), target = the device number.
        const std::string name = lun.filename().string();
        // For "0:0:1:0" the colons are at 1, 3 and 5, so the channel is the "0" at 2 and the
        // target the "1" at 4. Other entries of the folder, such as "power", have no colons and
        // are skipped.
        const size_t first = name.find(':'), second = name.find(':', first + 1), third = name.find(':', second + 1);
        if (first == std::string::npos || second == std::string::npos || third == std::string::npos) continue;
        if (Number(std::string_view(name).substr(first + 1, second - first - 1)) != 0u) continue;
        if (Number(std::string_view(name).substr(second + 1, third - second - 1)) != deviceNumber) continue;
        for (const fs::path& block : Children(lun / "block", "")) return block.filename().string();
      }
  return {};
}

}  // namespace

// Position and result count from 0. Combinations the chipset does not have give nothing, so the
// caller can report them.
std::optional<int> ChipsetPortOf(int function, bool ahci, int position, int deviceNumber) {
  if (position < 0 || deviceNumber < 0) return std::nullopt;
  if (ahci) {
    // Under AHCI each ATA port is one chipset port with a single device, and all six belong to
    // function 2.
    if (function != 2 || deviceNumber != 0 || position > 5) return std::nullopt;
    return position;
  }
  if (position > 1 || deviceNumber > 1) return std::nullopt;
  // In IDE mode a port is a channel with two devices. Channels 0 and 1 hold ports 0 and 1 as
  // device 0, and ports 2 and 3 as device 1: position 1 with device 1 gives 1 + 2 * 1 = 3.
  if (function == 2) return position + 2 * deviceNumber;
  // The second IDE function carries the last two ports, one device to a channel.
  if (function == 5 && deviceNumber == 0) return 4 + position;
  return std::nullopt;
}

AtaSysfsWalk WalkAtaDrives(const fs::path& sysRoot) {
  AtaSysfsWalk walk;
  const fs::path classes = sysRoot / "class" / "ata_port";
  std::error_code error;
  if (!fs::is_directory(classes, error)) return walk;
  // Set before any port is looked at, so a caller can tell a tree without ATA ports from one where
  // no drive was found.
  walk.hasAtaPorts = true;

  std::map<int, SataFunction> functions;  // by function number
  for (const fs::path& link : Children(classes, "ata")) {
    const std::optional<uint64_t> printId = NumberAfter(link.filename().string(), "ata");
    const std::optional<fs::path> target = LinkTarget(sysRoot, link);
    if (!printId || !target) continue;
    // .../pci0000:00/0000:00:1f.2/ataN/ata_port/ataN
    const fs::path ataFolder = target->parent_path().parent_path();
    const std::string functionName = ataFolder.parent_path().filename().string();
    int function = 0;
    if (functionName == "0000:00:1f.2") function = 2;
    if (functionName == "0000:00:1f.5") function = 5;
    if (function == 0) continue;  // another controller's port: none of ours
    SataFunction& sata = functions[function];
    // The mode belongs to the function, so it is read once, with the first of its ports.
    if (sata.ports.empty()) {
      sata.function = function;
      ReadMode(ataFolder.parent_path(), sata);
    }
    std::optional<uint64_t> portNo;
    if (const auto text = ReadAttribute(*target / "port_no")) portNo = Number(*text);
    sata.ports.push_back({*printId, ataFolder, portNo});
  }

  for (auto& [number, sata] : functions) {
    if (!sata.modeKnown) {
      walk.problems.push_back("the mode (AHCI or IDE) of 00:1f." + std::to_string(number) +
                              " is not known, so its drives' ports are not known");
      // The same position means different ports in the two modes: device 1 at position 0 is port 2
      // under IDE and impossible under AHCI.
      continue;
    }
    // The links came in text order, with ata10 before ata9. Without this numeric sort, the
    // fallback below would count the ports wrongly.
    std::sort(sata.ports.begin(), sata.ports.end(),
              [](const ChipsetAtaPort& a, const ChipsetAtaPort& b) { return a.printId < b.printId; });
    for (size_t order = 0; order < sata.ports.size(); ++order) {
      const ChipsetAtaPort& ataPort = sata.ports[order];
      // `port_no` is 1-based; without it, the controller's ports in probe order.
      const int position = ataPort.portNo ? static_cast<int>(*ataPort.portNo) - 1 : static_cast<int>(order);
      // The kernel names the link after the port's print number, not its position on the
      // controller.
      const std::string link = "link" + std::to_string(ataPort.printId);
      std::optional<SataSpeed> speed;
      if (const auto text = ReadAttribute(ataPort.folder / link / "ata_link" / link / "sata_spd"))
        speed = ParseSataSpeed(*text);
      for (const fs::path& deviceFolder : Children(ataPort.folder / link, "dev")) {
        const std::string name = deviceFolder.filename().string();
        const size_t dot = name.find('.');
        // "dev3.0" has one dot; "dev3.1.0" has a second one and cannot be mapped to a chipset
        // port.
        if (dot == std::string::npos || name.find('.', dot + 1) != std::string::npos) continue;  // behind a PMP
        const std::optional<uint64_t> deviceNumber = Number(std::string_view(name).substr(dot + 1));
        const fs::path attributes = deviceFolder / "ata_device" / name;
        const std::optional<std::string> ataClass = ReadAttribute(attributes / "class");
        // Device folders exist for empty places too, with another class. Skipping them before the
        // port is worked out keeps them from adding problems.
        if (!deviceNumber || !ataClass || (*ataClass != "ata" && *ataClass != "atapi")) continue;
        const std::optional<int> chipsetPort =
            ChipsetPortOf(number, sata.ahci, position, static_cast<int>(*deviceNumber));
        if (!chipsetPort) {
          walk.problems.push_back("the port of " + name + " on 00:1f." + std::to_string(number) + " is not known");
          continue;
        }
        AtaDriveFacts drive;
        // ChipsetPortOf counts from 0, while the reported ports run from 1 to 6.
        drive.port = *chipsetPort + 1;
        drive.ataDevice = name;
        drive.ataClass = *ataClass;
        // From here on each fact is optional: a drive whose identify data or counter cannot be
        // read is still listed.
        if (const auto id = ReadTextFile((attributes / "id").string())) drive.identify = ParseIdentifyText(*id);
        drive.linkSpeed = speed;
        if (const auto count = ReadAttribute(attributes / "spdn_cnt")) drive.speedDowns = Number(*count);
        drive.blockDevice = BlockDeviceOf(ataPort.folder, *deviceNumber);
        walk.drives.push_back(std::move(drive));
      }
    }
  }
  // Drives were found function by function; this puts them in port order and keeps the order found
  // where two share a port.
  std::stable_sort(walk.drives.begin(), walk.drives.end(),
                   [](const AtaDriveFacts& a, const AtaDriveFacts& b) { return a.port < b.port; });
  return walk;
}
