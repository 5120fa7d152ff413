#include "PortCheck.h"

#include <map>
#include <utility>

#include "CorvanaIdentity.h"

namespace {

std::string Narrow(const std::wstring& text) {
  std::string narrow;
  for (const wchar_t c : text) narrow += c < 0x80 ? static_cast<char>(c) : '?';  // the texts are ASCII
  return narrow;
}

void AddProblem(std::string& problems, const std::string& problem) {
  if (!problems.empty()) problems += "; ";
  problems += problem;
}

}  // namespace

CheckResult RunPortCheck(const RegisterReader& reader) {
  // Every read the sequence sends, by (address, offset).
  std::map<std::pair<uint32_t, uint32_t>, RegisterRead> reads;
  const ChipsetReading reading = ReadChipset(true, [&](uint32_t address, uint32_t offset, uint32_t& value) {
    RegisterRead read = reader(address, offset);
    if (read.value) value = *read.value;
    reads[{address, offset}] = std::move(read);
  });
  const auto readOf = [&](uint32_t address, uint32_t offset) -> const RegisterRead* {
    const auto it = reads.find({address, offset});
    return it == reads.end() ? nullptr : &it->second;
  };

  CheckResult result;
  const RegisterRead* identification = readOf(kSmbusAddress, kIdentificationOffset);
  if (!identification || !identification->value) {
    // A machine without an SMBus controller at 00:1f.3 has no 6 Series PCH; bytes that are
    // there but unreadable tell nothing.
    const bool absent = identification && identification->failure == ReadFailure::FunctionAbsent;
    result.status = absent ? CheckStatus::NotAffected : CheckStatus::CouldNotCheck;
    result.problem = identification ? identification->problem : "the identification was not read";
    return result;
  }
  result.identification = identification->value;
  if (!IsSixSeriesIdentification(*identification->value)) {
    result.status = CheckStatus::NotAffected;
    return result;
  }

  const RegisterRead* revision = readOf(kLpcBridgeAddress, kRevisionOffset);
  if (!revision || !revision->value) {
    result.status = CheckStatus::CouldNotCheck;
    result.problem = revision ? revision->problem : "the revision was not read";
    return result;
  }
  result.revision = static_cast<uint8_t>(*revision->value & 0xFF);
  // The model is told, not needed: without it the verdict stands.
  const RegisterRead lpc = reader(kLpcBridgeAddress, kLpcIdentificationOffset);
  if (lpc.value && (*lpc.value & 0xFFFF) == kIntelVendor) result.lpcDevice = static_cast<uint16_t>(*lpc.value >> 16);
  if (!reading.affected) {
    result.status = CheckStatus::NotAffected;
    return result;
  }

  for (const uint32_t address : {kFirstSataAddress, kSecondSataAddress}) {
    const RegisterRead* word = readOf(address, kPortWordOffset);
    // The second SATA controller exists only while the chipset runs its ports in IDE mode; in
    // AHCI mode the first one serves all six, so its absence means no ports there (the word
    // stays 0). Bytes of a controller that is there but cannot be read tell nothing.
    if (address == kSecondSataAddress && word && word->failure == ReadFailure::FunctionAbsent) continue;
    if (!word) {
      AddProblem(result.problem, "the port word of " + FunctionName(address) + " was not read");
    } else if (!word->value) {
      AddProblem(result.problem, word->problem);
    }
  }
  if (!result.problem.empty()) {
    result.status = CheckStatus::CouldNotCheck;
    return result;
  }

  const PortVerdict verdict = EvaluatePorts(reading.w1, reading.w2);
  for (int port = 1; port <= kPortCount; ++port)
    result.ports[port - 1] = {port, port <= 2, verdict.ports[port - 1].pictureShown};
  result.verdict = Narrow(verdict.verdictText);
  result.status = verdict.kind == VerdictKind::Ok ? CheckStatus::Ok : CheckStatus::Warning;
  return result;
}

int ExitCodeOf(CheckStatus status) {
  switch (status) {
    case CheckStatus::NotAffected:
    case CheckStatus::Ok: return CORVANA_CHECK_EXIT_NOTHING_TO_DO;
    case CheckStatus::Warning: return CORVANA_CHECK_EXIT_WARNING;
    case CheckStatus::CouldNotCheck: break;
  }
  return CORVANA_CHECK_EXIT_COULD_NOT_CHECK;
}
