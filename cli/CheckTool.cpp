#include "CheckTool.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "CheckOptions.h"
#include "CheckReport.h"
#include "LspciSource.h"
#include "PortCheck.h"
#include "SysfsSource.h"

namespace {

constexpr char kProgram[] = "corvana-check: ";

std::optional<std::string> ReadText(const std::string& path, std::istream& in) {
  std::ostringstream text;
  if (path == "-") {
    text << in.rdbuf();
    return text.str();
  }
  // The options are UTF-8 (on Windows too, where a narrow name would go through the ANSI code page).
  std::ifstream file(std::filesystem::path(std::u8string(path.begin(), path.end())), std::ios::binary);
  if (!file) return std::nullopt;
  text << file.rdbuf();
  return text.str();
}

// The lines a source printed about why it cannot be read, as one text without our name.
std::string ProblemOf(const std::string& said) {
  std::istringstream lines(said);
  std::string problem;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(kProgram, 0) == 0) line.erase(0, std::char_traits<char>::length(kProgram));
    if (line.empty()) continue;
    if (!problem.empty()) problem += "; ";
    problem += line;
  }
  return problem.empty() ? "this machine's registers cannot be read" : problem;
}

}  // namespace

int RunCheckTool(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err,
                 const MachineSource& machine) {
  const ParsedOptions parsed = ParseCheckOptions(args, machine.platform);
  if (!parsed.options) {
    err << kProgram << parsed.error << "\n" << CheckUsage(machine.platform);
    return kExitUsage;
  }
  const CheckOptions& options = *parsed.options;
  if (options.help) {
    out << CheckUsage(machine.platform);
    return 0;
  }

  std::optional<RegisterReader> reader;
  std::string source;
  switch (options.source) {
    case SourceKind::Lspci: {
      const std::optional<std::string> text = ReadText(options.path, in);
      if (!text) {
        err << kProgram << "cannot read " << options.path << "\n";
        return kExitUsage;
      }
      LspciSource dump = LoadLspciDump(*text, options.path);
      if (!dump.reader) {
        err << kProgram << dump.error << "\n";
        return kExitUsage;
      }
      reader = std::move(dump.reader);
      source = "lspci dump " + options.path;
      break;
    }
    case SourceKind::Sysfs:
      if (std::error_code error; !std::filesystem::is_directory(options.path, error)) {
        err << kProgram << "no such folder: " << options.path << "\n";
        return kExitUsage;
      }
      reader = SysfsReader(options.path);
      source = options.path;
      break;
    case SourceKind::Default: {
      // What the machine's source says when it cannot be read goes to standard error as it is
      // and, for --json, into the object's "problem".
      std::ostringstream said;
      reader = machine.open(said);
      err << said.str();
      source = machine.description;
      if (!reader) {
        CheckResult unreadable;
        unreadable.problem = ProblemOf(said.str());
        if (options.json) out << FormatJson(unreadable, source);
        return ExitCodeOf(CheckStatus::CouldNotCheck);
      }
      break;
    }
  }

  const CheckResult result = RunPortCheck(*reader);
  out << (options.json ? FormatJson(result, source) : FormatReport(result, source));
  return ExitCodeOf(result.status);
}
