// corvana-check as a function: arguments in, report and exit code out. main() only supplies
// standard input, how this machine's own registers are reached, and writes what the run printed.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "CheckOptions.h"
#include "CorvanaIdentity.h"
#include "DriveSurvey.h"
#include "RegisterSource.h"
#include "RunContext.h"

inline constexpr int kExitUsage = CORVANA_CHECK_EXIT_USAGE;

struct MachineSource {
  std::string description;  // shown as the report's source
  // Nothing when the machine cannot be read: then `said` holds why, a line a reason (without
  // the program's name, which the run puts before each line on standard error).
  std::function<std::optional<RegisterReader>(std::string& said)> open;
  Platform platform = Platform::Linux;  // decides the options offered
  // Linux: the sysfs root whose libata classes name this machine's drives ("/sys"); empty: none.
  std::string sysRoot = {};
  // How this machine's drives are asked; empty when smartctl is not installed.
  SmartctlSource smartctl = {};
  // Windows: the drives on the ports as the storage stack tells them; empty: none are looked for.
  std::function<DriveSurvey()> surveyDrives = {};
};

// What a run prints on standard output and standard error, and the exit code it ends with.
struct CheckRun {
  int exitCode = 0;
  std::string out;
  std::string err;
};

// The largest dump read. lspci -xxxx of every function of a large server is under 4 MiB, twice
// that as UTF-16; more is not a dump (--lspci /dev/zero, an endless pipe) and is refused.
inline constexpr size_t kMaxDumpBytes = size_t{16} << 20;

// Standard input up to `maxBytes`, or nothing when it cannot be read; asked for only by
// "--lspci -".
using InputReader = std::function<std::optional<std::string>(size_t maxBytes)>;

// `context` gives the JSON its host and time and names the chipset models; without one, the
// host and time are null and the names come from the table made at build time.
CheckRun RunCheckTool(const std::vector<std::string>& args, const InputReader& readInput, const MachineSource& machine,
                      const RunContext& context = {});
