/*
 * Makes a register reader out of dump text: the text is decoded, then parsed into a profile that
 * answers the later reads. A failure in either step gives an error with its line and no reader.
 */
#include "LspciSource.h"

#include <cstdio>
#include <memory>

#include "DumpText.h"
#include "MachineProfile.h"

LspciSource LoadLspciDump(std::string_view text, const std::string& name) {
  const DecodedDump decoded = DecodeDumpText(text);
  if (!decoded.text) return {std::nullopt, name + ":" + std::to_string(decoded.errorLine) + ": " + decoded.error};
  ProfileParseResult parsed = ParseMachineProfile(*decoded.text);
  if (!parsed.profile)
    return {std::nullopt, name + ":" + std::to_string(parsed.error.line) + ": " + parsed.error.message};

  // The reader shares ownership of the profile, which therefore outlives this call for as long as
  // the reader or a copy of it exists.
  auto profile = std::make_shared<const MachineProfile>(std::move(*parsed.profile));
  RegisterReader reader = [profile](uint32_t address, uint32_t offset) -> RegisterRead {
    const std::string function = FunctionName(address);
    // Asked before the bytes, because the port check may take an absent function as evidence but
    // unreadable bytes only as "could not check".
    if (!profile->Find(static_cast<uint8_t>(address)))
      return {std::nullopt, ReadFailure::FunctionAbsent, "the dump has no device " + function};
    if (const auto value = profile->ReadDword(address, offset)) return {*value, ReadFailure::None, {}};
    char problem[200];
    std::snprintf(problem, sizeof problem,
                  "the dump holds no bytes at offset 0x%02X of %s (lspci shows past the first 64 bytes only to "
                  "root: take the dump with sudo lspci -xxx)",
                  static_cast<unsigned>(offset), function.c_str());
    return {std::nullopt, ReadFailure::Unreadable, problem};
  };
  return {std::move(reader), {}};
}
