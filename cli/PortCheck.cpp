#include "PortCheck.h"

#include <cstdio>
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

std::string IdText(uint32_t identification) {
  char text[16];
  std::snprintf(text, sizeof text, "%04x:%04x", static_cast<unsigned>(identification & 0xFFFF),
                static_cast<unsigned>(identification >> 16));
  return text;
}

// What the source shows of bus 0: how many functions answer their first dword, and the first one
// of a 6 Series PCH. A function that is there but unreadable counts as shown.
struct BusSurvey {
  int functions = 0;
  std::optional<std::pair<uint32_t, uint32_t>> sixSeries;  // address, identification
};

BusSurvey SurveyBus(const RegisterReader& reader) {
  BusSurvey survey;
  for (uint32_t address = 0; address < 256; ++address) {
    const RegisterRead read = reader(address, kIdentificationOffset);
    if (read.failure == ReadFailure::FunctionAbsent || (read.value && (*read.value & 0xFFFF) == 0xFFFF)) continue;
    ++survey.functions;
    if (read.value && IsSixSeriesFunction(*read.value) && !survey.sixSeries)
      survey.sixSeries = {{address, *read.value}};
  }
  return survey;
}

// "00:1f.2 (8086:1c01)"
std::string FunctionText(const std::pair<uint32_t, uint32_t>& function) {
  return FunctionName(function.first) + " (" + IdText(function.second) + ")";
}

// Of the reads the check needs, the problems of those that failed.
std::string MissingReads(const RegisterReader& reader) {
  std::string missing;
  for (const auto& [address, offset] :
       {std::pair{kSmbusAddress, kIdentificationOffset}, std::pair{kLpcBridgeAddress, kRevisionOffset},
        std::pair{kFirstSataAddress, kPortWordOffset}}) {
    const RegisterRead read = reader(address, offset);
    if (!read.value) AddProblem(missing, read.problem);
  }
  return missing;
}

}  // namespace

bool IsSixSeriesFunction(uint32_t identification) {
  const uint32_t device = identification >> 16;
  return (identification & 0xFFFF) == 0x8086 && device >= 0x1C00 && device <= 0x1C5F;
}

CheckResult RunPortCheck(const RegisterReader& reader) {
  const ChipsetRecord record = RecordChipset(
      [&](uint32_t address, uint32_t offset) {
        RegisterRead read = reader(address, offset);
        return RegisterRecord{read.value, read.failure == ReadFailure::FunctionAbsent, std::move(read.problem)};
      },
      true);

  CheckResult result;
  const BusSurvey survey = SurveyBus(reader);
  result.functionsShown = survey.functions;
  result.sixSeriesShown = survey.sixSeries.has_value();
  if (survey.functions == 0) {
    // An empty dump, a file of comments, an empty tree: nothing tells which chipset this is.
    result.status = CheckStatus::CouldNotCheck;
    result.problem = "the input shows no PCI device at all, so nothing tells which chipset this is";
    return result;
  }
  const RegisterRecord& identification = record.identification;
  result.identification = identification.value;
  if (survey.sixSeries && !result.identification) {
    // A 6 Series machine whose SMBus controller is hidden, left out of the dump or unreadable:
    // the check cannot be made as the scanner makes it.
    result.status = CheckStatus::CouldNotCheck;
    result.problem =
        FunctionText(*survey.sixSeries) + " is a function of an Intel 6 Series PCH, but " + MissingReads(reader);
    return result;
  }
  if (!result.identification) {
    // A machine without an SMBus controller at 00:1f.3 and no 6 Series function has no 6 Series
    // PCH; bytes that are there but unreadable tell nothing.
    const bool absent = identification.functionAbsent;
    result.status = absent ? CheckStatus::NotAffected : CheckStatus::CouldNotCheck;
    result.problem = identification.problem;
    if (absent)
      result.problem +=
          "; none of the " + std::to_string(survey.functions) + " functions shown on bus 0 is of an Intel 6 Series PCH";
    return result;
  }
  if (!record.SixSeries()) {
    result.status = CheckStatus::NotAffected;
    return result;
  }

  if (!record.revision->value) {
    result.status = CheckStatus::CouldNotCheck;
    result.problem = record.revision->problem;
    return result;
  }
  result.revision = static_cast<uint8_t>(*record.revision->value & 0xFF);
  // The model is told, not needed: without it the verdict stands.
  if (const std::optional<uint32_t> lpc = record.model->value; lpc && (*lpc & 0xFFFF) == kIntelVendor)
    result.lpcDevice = static_cast<uint16_t>(*lpc >> 16);
  if (!record.Affected()) {
    result.status = CheckStatus::NotAffected;
    return result;
  }

  if (!record.firstPortWord->value) AddProblem(result.problem, record.firstPortWord->problem);
  // The second SATA controller exists only while the chipset runs its ports in IDE mode; in AHCI
  // mode the first one serves all six, so its absence means no ports there (the word stays 0).
  // Bytes of a controller that is there but cannot be read tell nothing.
  if (!record.secondPortWord->value && !record.secondPortWord->functionAbsent)
    AddProblem(result.problem, record.secondPortWord->problem);
  if (!result.problem.empty()) {
    result.status = CheckStatus::CouldNotCheck;
    return result;
  }

  const ChipsetReading reading = PresetReading(record);
  const PortVerdict verdict = EvaluatePorts(reading.w1, reading.w2);
  for (int port = 1; port <= kPortCount; ++port) result.ports[port - 1] = {port, verdict.ports[port - 1].pictureShown};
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

const char* StatusName(CheckStatus status) {
  switch (status) {
    case CheckStatus::NotAffected: return "not-affected";
    case CheckStatus::Ok: return "ok";
    case CheckStatus::Warning: return "warning";
    case CheckStatus::CouldNotCheck: break;
  }
  return "could-not-check";
}
