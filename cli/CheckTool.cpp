#include "CheckTool.h"

#include <string_view>

#include "CheckOptions.h"
#include "CheckReport.h"
#include "LspciSource.h"
#include "PortCheck.h"
#include "SysfsSource.h"
#include "TextFiles.h"

namespace {

constexpr char kProgram[] = "corvana-check: ";

std::optional<std::string> ReadText(const std::string& path, const InputReader& readInput) {
  return path == "-" ? readInput() : ReadTextFile(path);
}

// The lines a source printed about why it cannot be read, as one text without our name.
std::string ProblemOf(std::string_view said) {
  std::string problem;
  while (!said.empty()) {
    const size_t end = said.find('\n');
    std::string_view line = said.substr(0, end);
    said.remove_prefix(end == std::string_view::npos ? said.size() : end + 1);
    if (line.starts_with(kProgram)) line.remove_prefix(std::string_view(kProgram).size());
    if (line.empty()) continue;
    if (!problem.empty()) problem += "; ";
    problem += line;
  }
  return problem.empty() ? "this machine's registers cannot be read" : problem;
}

}  // namespace

CheckRun RunCheckTool(const std::vector<std::string>& args, const InputReader& readInput,
                      const MachineSource& machine) {
  const ParsedOptions parsed = ParseCheckOptions(args, machine.platform);
  if (!parsed.options) return {kExitUsage, {}, kProgram + parsed.error + "\n" + CheckUsage(machine.platform)};
  const CheckOptions& options = *parsed.options;
  if (options.help) return {0, CheckUsage(machine.platform), {}};

  std::optional<RegisterReader> reader;
  std::string source;
  switch (options.source) {
    case SourceKind::Lspci: {
      const std::optional<std::string> text = ReadText(options.path, readInput);
      if (!text) return {kExitUsage, {}, kProgram + ("cannot read " + options.path) + "\n"};
      LspciSource dump = LoadLspciDump(*text, options.path);
      if (!dump.reader) return {kExitUsage, {}, kProgram + dump.error + "\n"};
      reader = std::move(dump.reader);
      source = "lspci dump " + options.path;
      break;
    }
    case SourceKind::Sysfs:
      if (!IsFolder(options.path)) return {kExitUsage, {}, kProgram + ("no such folder: " + options.path) + "\n"};
      reader = SysfsReader(options.path);
      source = options.path;
      break;
    case SourceKind::Default: {
      // What the machine's source says when it cannot be read goes to standard error as it is
      // and, for --json, into the object's "problem".
      std::string said;
      reader = machine.open(said);
      source = machine.description;
      if (!reader) {
        CheckResult unreadable;
        unreadable.problem = ProblemOf(said);
        return {ExitCodeOf(CheckStatus::CouldNotCheck), options.json ? FormatJson(unreadable, source) : "", said};
      }
      break;
    }
  }

  const CheckResult result = RunPortCheck(*reader);
  return {ExitCodeOf(result.status), options.json ? FormatJson(result, source) : FormatReport(result, source), {}};
}
