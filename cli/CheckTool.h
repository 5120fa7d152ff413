// corvana-check as a function: arguments in, report and exit code out. main() only supplies
// standard input, how this machine's own registers are reached, and writes what the run printed.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "CheckOptions.h"
#include "CorvanaIdentity.h"
#include "RegisterSource.h"
#include "RunContext.h"

inline constexpr int kExitUsage = CORVANA_CHECK_EXIT_USAGE;

struct MachineSource {
  std::string description;  // shown as the report's source
  // Nothing when the machine cannot be read: then `said` holds why, a line a reason (without
  // the program's name, which the run puts before each line on standard error).
  std::function<std::optional<RegisterReader>(std::string& said)> open;
  Platform platform = Platform::Linux;  // decides the options offered
};

// What a run prints on standard output and standard error, and the exit code it ends with.
struct CheckRun {
  int exitCode = 0;
  std::string out;
  std::string err;
};

// All of standard input, or nothing when it cannot be read; asked for only by "--lspci -".
using InputReader = std::function<std::optional<std::string>()>;

// `context` gives the JSON its host and time and names the chipset models; without one, the
// host and time are null and the names come from the table made at build time.
CheckRun RunCheckTool(const std::vector<std::string>& args, const InputReader& readInput, const MachineSource& machine,
                      const RunContext& context = {});
