// How the report and the JSON object show the drive on a port (DriveSurvey.h).
#pragma once

#include <optional>
#include <string>

#include "DriveSurvey.h"

// Where a drive with signs can go: the model's SATA 3.0 ports, when it has any, or an add-in SATA
// controller. `sata3Ports` is the model's count of 6 Gb/s ports; nothing when not known.
std::string MoveAdvice(std::optional<int> sata3Ports);

// The lines that follow a port's line in the report, each indented by two spaces and ending in a
// newline; empty when there is nothing to say (no drive and no device).
std::string DriveLines(const std::optional<PortDrive>& drive, bool devicePresent, std::optional<int> sata3Ports);

// The port's fields of the JSON object, from `"drive": ...` to `"smart": ...`, without braces.
// A survey that was not done gives nulls and no signs.
std::string DriveJsonFields(const std::optional<PortDrive>& drive);

// "12.0 TB", "500 GB": decimal units, as drives are sold.
std::string CapacityText(uint64_t bytes);
