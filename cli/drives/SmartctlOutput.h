// What corvana-check takes from one `smartctl --json -x -n standby /dev/NAME` output
// (smartmontools 7). Every field smartctl did not write stays unknown: an absent CRC count is
// never a count of 0.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "SataSpeed.h"

// smartctl's exit status is a bit mask: bit 0, the command line was not understood; bit 1, the
// device could not be opened or identified, or it was in a low-power mode and left there. Either
// means there is no data. The other bits tell about the drive and its logs, with the data there.
inline constexpr int kSmartctlNoDataBits = 0x03;

enum class SmartState {
  Read,    // the output holds the drive's data
  Asleep,  // the drive was in standby or sleep, and smartctl left it there
  NoData,  // smartctl could not read the drive (see `problem`)
};

struct SmartctlFacts {
  SmartState state = SmartState::NoData;
  std::string problem;            // NoData: why, for the report
  std::optional<int> exitStatus;  // as given (the process's, or the output's own record of it)
  std::optional<std::string> model;
  std::optional<std::string> serial;
  std::optional<uint64_t> capacityBytes;
  std::optional<SataSpeed> linkNow;   // interface_speed.current
  std::optional<SataSpeed> linkMax;   // interface_speed.max: the drive's top speed
  std::optional<uint64_t> crcErrors;  // the raw value of SMART attribute 199, whatever its name
};

// `exitStatus`: the status of the smartctl process when it was run here; for a saved output
// nothing, and the output's own "smartctl.exit_status" is taken.
SmartctlFacts ReadSmartctlOutput(std::string_view text, std::optional<int> exitStatus);
