// Which drive sits on each of our ports 1-6 and how its link fares: libata's sysfs (AtaSysfs.h)
// joined with smartctl's answers (SmartctlOutput.h), read for all drives at once.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "DefectSigns.h"
#include "SataSpeed.h"
#include "SmartctlOutput.h"

// smartctl's output for one drive, or why there is none.
struct SmartctlAnswer {
  std::optional<std::string> output;  // the JSON text
  std::optional<int> exitStatus;      // of a process run here; nothing for a saved output
  std::string problem;                // when there is no output
};

// How the survey asks smartctl about a block device ("sdb"). It is called for several drives at
// once, from several threads.
using SmartctlSource = std::function<SmartctlAnswer(const std::string& blockDevice)>;

// Saved outputs of `smartctl --json -x /dev/NAME` as FOLDER/NAME.json.
SmartctlSource SavedSmartctlOutputs(const std::string& folder);

enum class DriveKind { Disk, Optical, Other };

struct PortDrive {
  std::string device;  // "/dev/sdb"; empty when the kernel shows no block device for it
  DriveKind kind = DriveKind::Disk;
  std::optional<std::string> model;
  std::optional<std::string> serial;
  std::optional<uint64_t> capacityBytes;
  std::optional<SataSpeed> linkSpeed;      // the link now
  std::optional<SataSpeed> driveMaxSpeed;  // the drive's top speed
  std::optional<uint64_t> crcErrors;       // SMART attribute 199
  std::optional<uint64_t> speedDowns;      // the kernel's speed-downs of the link
  std::optional<SmartState> smart;         // smartctl's answer; nothing when none was had
  std::string smartProblem;                // why the CRC count is unknown, when it is
  std::vector<std::string> defectSigns;    // DefectSigns.h
};

struct DriveSurvey {
  bool done = false;                              // the drives were looked for
  std::array<std::optional<PortDrive>, 6> ports;  // by our port 1-6
  std::vector<std::string> notes;                 // what limits the answer, for the report
};

// smartctl's answers for the block devices, all asked at once: the time of the slowest drive alone.
std::vector<SmartctlAnswer> AskAllAtOnce(const std::vector<std::string>& blockDevices, const SmartctlSource& smartctl);

// `smartctl` empty: none is asked, and `withoutSmartctl` says why (for each drive's CRC count).
DriveSurvey SurveyDrives(const std::filesystem::path& sysRoot, const SmartctlSource& smartctl,
                         const std::string& withoutSmartctl);

// What the drive and the kernel counted of its link, for DefectSignsOf and SignsKnown.
LinkCounts LinkCountsOf(const PortDrive& drive);

// "disk", "optical", "other".
const char* DriveKindName(DriveKind kind);
