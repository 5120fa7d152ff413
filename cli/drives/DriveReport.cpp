/*
 * Formats one port's surveyed drive twice: as indented lines for a person and as a run of JSON
 * fields for a program. Both start from the same optional PortDrive and keep an unknown value
 * apart from a zero, the text by saying that it is unknown, the JSON by null. The sign codes enter
 * the JSON as they are, while the text turns each into a sentence with the figures behind it.
 */
#include "DriveReport.h"

#include <cstdio>

#include "DefectSigns.h"
#include "TextEncoding.h"

namespace {

std::string JsonText(const std::optional<std::string>& text) { return text ? JsonString(*text) : "null"; }
std::string JsonCount(const std::optional<uint64_t>& count) { return count ? std::to_string(*count) : "null"; }
std::string JsonSpeed(const std::optional<SataSpeed>& speed) {
  return speed ? JsonString(SataSpeedText(*speed)) : "null";
}

const char* SmartName(SmartState state) {
  switch (state) {
    case SmartState::Read: return "read";
    case SmartState::Asleep: return "asleep";
    // Leaves the switch for the shared return below, so the function returns a name on every path.
    case SmartState::NoData: break;
  }
  return "no-data";
}

std::string SpeedText(const std::optional<SataSpeed>& speed) { return speed ? SataSpeedText(*speed) : "unknown"; }

std::string Times(uint64_t count) { return count == 1 ? "once" : std::to_string(count) + " times"; }

// The counts are dereferenced unchecked. This relies on DefectSignsOf adding these two codes only
// for a count above 0, so the signs must come from the same drive's counts.
std::string SignText(const std::string& sign, const PortDrive& drive) {
  if (sign == kSignCrcErrors) return "the drive counted " + std::to_string(*drive.crcErrors) + " interface CRC errors";
  if (sign == kSignSlowLink)
    return "the link runs at " + SpeedText(drive.linkSpeed) + ", slower than port and drive can run";
  if (sign == kSignSpeedDowns) return "the kernel slowed the link down " + Times(*drive.speedDowns);
  return sign;
}

}  // namespace

std::string CapacityText(uint64_t bytes) {
  char text[32];
  // The unit is chosen before rounding: 500107862016 bytes give "500 GB", while 999999999999 bytes
  // stay below the first limit and give "1000 GB".
  if (bytes >= 1000000000000ull) {
    std::snprintf(text, sizeof text, "%.1f TB", static_cast<double>(bytes) / 1e12);
  } else if (bytes >= 1000000000ull) {
    std::snprintf(text, sizeof text, "%.0f GB", static_cast<double>(bytes) / 1e9);
  } else {
    std::snprintf(text, sizeof text, "%.0f MB", static_cast<double>(bytes) / 1e6);
  }
  return text;
}

// Where a drive with signs goes: ports 1-2 are unaffected on every model, the H61's 3 Gb/s ones too.
constexpr char kMoveTo[] = "to port 1 or 2 or to an add-in SATA controller";

std::string DriveLines(const std::optional<PortDrive>& found, bool devicePresent) {
  if (!found) return devicePresent ? "  Drive: not among the drives the system lists on this port\n" : "";
  const PortDrive& drive = *found;
  std::string lines = "  Drive: " + (drive.device.empty() ? std::string("no block device") : drive.device) + ", " +
                      DriveKindName(drive.kind) + ", " + drive.model.value_or("model unknown") + ", serial " +
                      drive.serial.value_or("unknown");
  if (drive.kind == DriveKind::Disk)
    lines += ", " + (drive.capacityBytes ? CapacityText(*drive.capacityBytes) : std::string("capacity unknown"));
  // A missing CRC count is explained by smartProblem, which the survey has to fill whenever it
  // leaves the count empty.
  lines += "\n  Link: " + SpeedText(drive.linkSpeed) + " now, the drive up to " + SpeedText(drive.driveMaxSpeed) +
           "; interface CRC errors: " +
           (drive.crcErrors ? std::to_string(*drive.crcErrors) : "unknown (" + drive.smartProblem + ")") +
           "; kernel speed-downs: " + (drive.speedDowns ? std::to_string(*drive.speedDowns) : "unknown") + "\n";
  if (drive.defectSigns.empty()) return lines;
  lines += "  Signs of the defect: ";
  for (size_t i = 0; i < drive.defectSigns.size(); ++i)
    lines += (i ? "; " : "") + SignText(drive.defectSigns[i], drive);
  lines += "\n  Back up this drive now, then move it " + std::string(kMoveTo) + ".\n";
  return lines;
}

std::string DriveJsonFields(const std::optional<PortDrive>& found) {
  // The same keys in the same order as the filled case below, so a consumer finds each one either
  // way. A field added there is needed here too.
  if (!found)
    return "\"drive\": null, \"linkSpeed\": null, \"driveMaxSpeed\": null, \"crcErrors\": null, \"speedDowns\": "
           "null, \"defectSigns\": [], \"smart\": null";
  const PortDrive& drive = *found;
  std::string json = "\"drive\": {\"device\": " +
                     JsonText(drive.device.empty() ? std::nullopt : std::optional<std::string>(drive.device)) +
                     ", \"kind\": " + JsonString(DriveKindName(drive.kind)) + ", \"model\": " + JsonText(drive.model) +
                     ", \"serial\": " + JsonText(drive.serial) +
                     ", \"capacityBytes\": " + JsonCount(drive.capacityBytes) + "}";
  json += ", \"linkSpeed\": " + JsonSpeed(drive.linkSpeed) + ", \"driveMaxSpeed\": " + JsonSpeed(drive.driveMaxSpeed);
  json += ", \"crcErrors\": " + JsonCount(drive.crcErrors) + ", \"speedDowns\": " + JsonCount(drive.speedDowns);
  json += ", \"defectSigns\": [";
  for (size_t i = 0; i < drive.defectSigns.size(); ++i) json += (i ? ", " : "") + JsonString(drive.defectSigns[i]);
  // null means that smartctl gave no answer at all; "no-data" is an answer without usable data.
  json += "], \"smart\": " + (drive.smart ? JsonString(SmartName(*drive.smart)) : std::string("null"));
  return json;
}
