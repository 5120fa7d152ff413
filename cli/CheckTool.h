// corvana-check as a function: arguments in, report and exit code out. main() only supplies
// the streams and how this machine's own registers are reached.
#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "CheckOptions.h"
#include "RegisterSource.h"

inline constexpr int kExitUsage = 64;

struct MachineSource {
  std::string description;                                               // shown as the report's source
  std::function<std::optional<RegisterReader>(std::ostream& err)> open;  // nothing: says why on err
  Platform platform = Platform::Linux;                                   // decides the options offered
};

int RunCheckTool(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err,
                 const MachineSource& machine);
