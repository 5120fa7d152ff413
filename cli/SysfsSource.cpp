/*
 * Answers each register read from a config file under the given root, opening that file afresh
 * every time, so nothing is cached between reads. A missing device folder is told apart from a
 * file that cannot be opened or is too short, and the failure carries text for the user. The
 * reader keeps its own copy of the root, so it may outlive the caller's string.
 */
#include "SysfsSource.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "TextFiles.h"

namespace {

constexpr char kNeedsRoot[] = "reading past the first 64 bytes of PCI configuration space needs root: run it with sudo";

// Everything the kernel lets this process read of the file (up to the 4 KiB extended space).
std::vector<unsigned char> ReadAll(std::FILE* file) {
  std::vector<unsigned char> bytes(4096);
  const size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
  bytes.resize(got);
  return bytes;
}

RegisterRead ReadFromTree(const std::string& root, uint32_t address, uint32_t offset) {
  const std::string name = FunctionName(address);
  const std::string device = root + "/0000:" + name;
  if (!IsFolder(device)) return {std::nullopt, ReadFailure::FunctionAbsent, "no device " + name + " in " + root};

  const std::string config = device + "/config";
  const OwnedFile file(std::fopen(config.c_str(), "rb"));
  if (!file) {
    // Saved first, since building the message may call functions that change errno.
    const int cause = errno;
    std::string problem = "cannot read " + config + ": " + std::strerror(cause);
    if (cause == EACCES || cause == EPERM) problem += " (" + std::string(kNeedsRoot) + ")";
    return {std::nullopt, ReadFailure::Unreadable, problem};
  }
  const std::vector<unsigned char> bytes = ReadAll(file.get());
  // The kernel cuts the file short instead of failing the read. With 64 bytes, offset 0x3C still
  // passes (0x3C + 4 = 64) and 0x40 does not.
  if (bytes.size() < offset + 4) {
    char at[16];  // room for any 32-bit offset, which the optimiser cannot rule out
    std::snprintf(at, sizeof at, "0x%02X", static_cast<unsigned>(offset));
    return {std::nullopt, ReadFailure::Unreadable,
            "only the first " + std::to_string(bytes.size()) + " bytes of " + name + " could be read, not offset " +
                at + ": " + kNeedsRoot};
  }
  uint32_t value = 0;
  // Configuration space is little-endian, so the highest byte goes in first: 86 80 02 1C gives
  // 0x1C028086 on any host.
  for (int i = 3; i >= 0; --i) value = (value << 8) | bytes[offset + i];
  return {value, ReadFailure::None, {}};
}

}  // namespace

RegisterReader SysfsReader(const std::string& root) {
  return [root](uint32_t address, uint32_t offset) { return ReadFromTree(root, address, offset); };
}
