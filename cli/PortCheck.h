// The port check of corvana-check: the scanner's read sequence and verdict rule (chipset/)
// over a register source, keeping track of every read so that a verdict is given only from
// bytes that were really read. Where the scanner would go on with a preset value, this says
// "could not check" instead. "Not affected" needs positive evidence: the source shows PCI
// functions on bus 0, and either none of them is of a 6 Series PCH or its revision is fixed. An
// input that shows no function at all, or shows a 6 Series function but not what the check reads,
// is "could not check" and names what is missing.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "ChipsetModel.h"
#include "ChipsetRules.h"
#include "DriveSurvey.h"
#include "RegisterSource.h"

enum class CheckStatus {
  NotAffected,    // shown not to be an Intel 6 Series PCH, or a revision after 4: nothing to do
  Ok,             // affected revision, cabling OK
  Warning,        // affected revision, one of the two warning verdicts
  CouldNotCheck,  // a register needed for the answer could not be read, or the input shows no chipset
};

struct PortReport {
  int port = 0;
  bool device = false;  // a device is attached (on either controller)
};

// Vendor 0x8086 with a device id of the 6 Series/C200 PCH, 0x1C00 to 0x1C5F (SATA, PCI Express,
// audio, SMBus, USB, ME and LPC functions alike).
bool IsSixSeriesFunction(uint32_t identification);

struct CheckResult {
  CheckStatus status = CheckStatus::CouldNotCheck;
  std::optional<uint32_t> identification;      // 00:1f.3 offset 0: vendor | device << 16
  int functionsShown = 0;                      // bus-0 functions the source shows
  bool sixSeriesShown = false;                 // one of them is a 6 Series function
  std::optional<uint8_t> revision;             // 00:1f.0 offset 8, read only for a 6 Series PCH
  std::optional<uint16_t> lpcDevice;           // 00:1f.0 offset 2, the model; read only for a 6 Series PCH
  std::optional<ChipsetModel> model;           // named from lpcDevice by the caller
  std::array<PortReport, kPortCount> ports{};  // meaningful for Ok and Warning only
  std::string verdict;                         // the scanner's verdict text, for Ok and Warning
  std::string problem;                         // CouldNotCheck: what was missing; NotAffected: why, when not read
  DriveSurvey drives;                          // the drives on the ports, where the source names them
};

CheckResult RunPortCheck(const RegisterReader& reader);

// 0 nothing to do, 1 a warning verdict, 2 could not check.
int ExitCodeOf(CheckStatus status);

// The status as the JSON object and the metrics name it: "not-affected", "ok", "warning",
// "could-not-check".
const char* StatusName(CheckStatus status);
