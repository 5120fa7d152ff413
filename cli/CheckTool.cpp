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
    case SourceKind::Default:
      reader = machine.open(err);
      source = machine.description;
      break;
  }
  if (!reader) return ExitCodeOf(CheckStatus::CouldNotCheck);

  const CheckResult result = RunPortCheck(*reader);
  out << (options.json ? FormatJson(result, source) : FormatReport(result, source));
  return ExitCodeOf(result.status);
}
