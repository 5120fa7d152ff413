/*
 * Works out a disk's port, counted from 1, from its controller's PCI location, driver name and
 * address. FunctionOfLocation packs the location into one number and NumberingOfDriver picks the
 * numbering; PortOfDisk takes both with the address and asks ChipsetPortOf for the port. Input
 * that fits no known form ends as Unknown or nothing.
 */
#include "StoragePort.h"

#include <algorithm>
#include <cctype>

#include "AtaSysfs.h"

namespace {

std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

// Eight digits are the most that fit 32 bits, so the shift loses none.
std::optional<uint32_t> HexDigits(std::string_view text) {
  if (text.empty() || text.size() > 8) return std::nullopt;
  uint32_t value = 0;
  for (const char c : text) {
    const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                      : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
                      : (c >= 'A' && c <= 'F')                    ? c - 'A' + 10
                                                                  : -1;
    if (digit < 0) return std::nullopt;
    value = value << 4 | static_cast<uint32_t>(digit);
  }
  return value;
}

// Moves `at` past the prefix and the digits, so that calls can be chained. It may have moved on
// failure too, so the caller must stop at the first nothing. The limit of three digits keeps stoul
// within range.
std::optional<uint32_t> DecimalAfter(std::string_view text, std::string_view prefix, size_t& at) {
  if (text.substr(at, prefix.size()) != prefix) return std::nullopt;
  at += prefix.size();
  const size_t start = at;
  while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
  if (at == start || at - start > 3) return std::nullopt;
  return static_cast<uint32_t>(std::stoul(std::string(text.substr(start, at - start))));
}

}  // namespace

PortNumbering NumberingOfDriver(std::string_view service) {
  const std::string name = Lower(service);
  if (name == "storahci" || name == "msahci") return PortNumbering::Ahci;
  if (name == "pciide" || name == "intelide" || name == "atapi") return PortNumbering::Ide;
  return PortNumbering::Unknown;
}

std::optional<uint32_t> FunctionOfLocation(std::string_view location) {
  // "PCIROOT(0)#PCI(DDFF)": the root bus 0, then device DD and function FF in hex, no bridge.
  constexpr std::string_view root = "PCIROOT(0)#PCI(";
  // The exact length leaves room for four digits and the closing bracket only, so a path that goes
  // on through a bridge does not match.
  if (location.substr(0, root.size()) == root && location.size() == root.size() + 5 && location.back() == ')') {
    const std::optional<uint32_t> slot = HexDigits(location.substr(root.size(), 4));
    if (!slot) return std::nullopt;
    // For 1F02 the device is 31 and the function 2, which gives 31 * 8 + 2 = 250.
    const uint32_t device = *slot >> 8, function = *slot & 0xFF;
    if (device > 31 || function > 7) return std::nullopt;
    return device * 8 + function;
  }
  size_t at = 0;
  const std::optional<uint32_t> bus = DecimalAfter(location, "PCI bus ", at);
  const std::optional<uint32_t> device = bus ? DecimalAfter(location, ", device ", at) : std::nullopt;
  const std::optional<uint32_t> function = device ? DecimalAfter(location, ", function ", at) : std::nullopt;
  // `function` is set only when bus and device are, so reading them is valid here. Text left after
  // the last number is refused.
  if (!function || at != location.size() || *bus != 0 || *device > 31 || *function > 7) return std::nullopt;
  return *device * 8 + *function;
}

std::optional<int> PortOfDisk(uint32_t adapterFunction, PortNumbering numbering, DiskAddress address) {
  // These are 250 and 253.
  constexpr uint32_t kFirstSata = 0x1F * 8 + 2, kSecondSata = 0x1F * 8 + 5;
  if (address.lun != 0 || (adapterFunction != kFirstSata && adapterFunction != kSecondSata)) return std::nullopt;
  const int function = adapterFunction == kFirstSata ? 2 : 5;
  std::optional<int> chipsetPort;
  switch (numbering) {
    case PortNumbering::Ahci:
      if (address.target != 0) return std::nullopt;  // behind a port multiplier
      chipsetPort = ChipsetPortOf(function, true, address.channel, 0);
      break;
    // In IDE mode the target takes part in the numbering, so it is passed on and not required to
    // be 0.
    case PortNumbering::Ide: chipsetPort = ChipsetPortOf(function, false, address.channel, address.target); break;
    case PortNumbering::Unknown: return std::nullopt;
  }
  if (!chipsetPort) return std::nullopt;
  return *chipsetPort + 1;
}
