#include "CheckTool.h"

#include <string_view>
#include <vector>

#include "CheckOptions.h"
#include "CheckReport.h"
#include "LspciSource.h"
#include "PortCheck.h"
#include "PrometheusText.h"
#include "ProjectVersion.h"
#include "SysfsSource.h"
#include "TextFiles.h"

namespace {

constexpr char kProgram[] = "corvana-check: ";
// Where a saved copy of the whole /sys keeps the PCI tree.
constexpr char kSysPciDevices[] = "/bus/pci/devices";

// Where the drives on the ports are named, when the source can name them.
struct DriveSources {
  std::string sysRoot;  // a tree with libata's classes; empty: the source names no drives
  SmartctlSource smartctl;
  std::string withoutSmartctl = "smartctl is not installed; Debian's package smartmontools has it";
  std::function<DriveSurvey()> survey;  // this machine's own way, when it has no sysfs
};

// The input, one byte past the bound at most, so that a larger one shows as such.
std::optional<std::string> ReadText(const std::string& path, const InputReader& readInput) {
  return path == "-" ? readInput(kMaxDumpBytes + 1) : ReadTextFile(path, kMaxDumpBytes + 1);
}

// The non-empty lines a source said about why it cannot be read.
std::vector<std::string_view> ReasonsIn(std::string_view said) {
  std::vector<std::string_view> reasons;
  while (!said.empty()) {
    const size_t end = said.find('\n');
    if (end != 0) reasons.push_back(said.substr(0, end));
    said.remove_prefix(end == std::string_view::npos ? said.size() : end + 1);
  }
  return reasons;
}

// For standard error: each reason as a line after our name.
std::string ErrorLines(const std::vector<std::string_view>& reasons) {
  std::string lines;
  for (const std::string_view reason : reasons) lines += kProgram + std::string(reason) + "\n";
  return lines;
}

// For the JSON object's "problem": the reasons as one text.
std::string ProblemOf(const std::vector<std::string_view>& reasons) {
  std::string problem;
  for (const std::string_view reason : reasons) problem += (problem.empty() ? "" : "; ") + std::string(reason);
  return problem.empty() ? "this machine's registers cannot be read" : problem;
}

// What standard output gets: the report, the JSON object or the metrics.
std::string Formatted(const CheckOptions& options, const CheckResult& result, const std::string& source,
                      const RunContext& context) {
  if (options.json) return FormatJson(result, source, context);
  if (options.prometheus) return FormatPrometheus(result, context);
  return FormatReport(result, source);
}

}  // namespace

CheckRun RunCheckTool(const std::vector<std::string>& args, const InputReader& readInput, const MachineSource& machine,
                      const RunContext& context) {
  const ParsedOptions parsed = ParseCheckOptions(args, machine.platform);
  if (!parsed.options) return {kExitUsage, {}, kProgram + parsed.error + "\n" + CheckUsage(machine.platform)};
  const CheckOptions& options = *parsed.options;
  if (options.help) return {0, CheckUsage(machine.platform), {}};
  if (options.version) return {0, std::string("corvana-check ") + CORVANA_VERSION_TEXT + "\n", {}};

  if (!options.smartctlJson.empty() && !IsFolder(options.smartctlJson))
    return {kExitUsage, {}, kProgram + ("no such folder: " + options.smartctlJson) + "\n"};

  std::optional<RegisterReader> reader;
  std::string source;
  DriveSources drives;
  switch (options.source) {
    case SourceKind::Lspci: {
      const std::optional<std::string> text = ReadText(options.path, readInput);
      if (!text) return {kExitUsage, {}, kProgram + ("cannot read " + options.path) + "\n"};
      if (text->size() > kMaxDumpBytes)
        return {kExitUsage,
                {},
                kProgram + options.path + ": more than " + std::to_string(kMaxDumpBytes >> 20) +
                    " MiB, larger than any lspci dump: give the output of lspci -xxx\n"};
      LspciSource dump = LoadLspciDump(*text, options.path);
      if (!dump.reader) return {kExitUsage, {}, kProgram + dump.error + "\n"};
      reader = std::move(dump.reader);
      source = "lspci dump " + options.path;
      break;
    }
    case SourceKind::Sysfs:
      if (!IsFolder(options.path)) return {kExitUsage, {}, kProgram + ("no such folder: " + options.path) + "\n"};
      // A saved copy of the whole /sys holds the PCI tree under bus/pci/devices and names the drives.
      if (IsFolder(options.path + kSysPciDevices)) {
        reader = SysfsReader(options.path + kSysPciDevices);
        drives.sysRoot = options.path;
        drives.withoutSmartctl =
            "no smartctl outputs were given for this saved machine: give them with --smartctl-json DIR";
      } else {
        reader = SysfsReader(options.path);
      }
      source = options.path;
      break;
    case SourceKind::Default: {
      // Why the machine's source cannot be read goes to standard error, a line a reason, and, for
      // --json, into the object's "problem".
      std::string said;
      reader = machine.open(said);
      source = machine.description;
      drives.sysRoot = machine.sysRoot;
      drives.smartctl = machine.smartctl;
      drives.survey = machine.surveyDrives;
      if (!reader) {
        const std::vector<std::string_view> reasons = ReasonsIn(said);
        CheckResult unreadable;
        unreadable.problem = ProblemOf(reasons);
        const bool formatted = options.json || options.prometheus;
        return {ExitCodeOf(CheckStatus::CouldNotCheck),
                formatted ? Formatted(options, unreadable, source, context) : "", ErrorLines(reasons)};
      }
      break;
    }
  }

  CheckResult result = RunPortCheck(*reader);
  if (result.lpcDevice) result.model = IdentifyModel(*result.lpcDevice, context.pciIds);
  const bool portsEvaluated = result.status == CheckStatus::Ok || result.status == CheckStatus::Warning;
  if (portsEvaluated && !drives.sysRoot.empty()) {
    if (!options.smartctlJson.empty()) drives.smartctl = SavedSmartctlOutputs(options.smartctlJson);
    result.drives = SurveyDrives(drives.sysRoot, drives.smartctl, drives.withoutSmartctl);
  } else if (portsEvaluated && drives.survey) {
    result.drives = drives.survey();
  }
  return {ExitCodeOf(result.status), Formatted(options, result, source, context), {}};
}
