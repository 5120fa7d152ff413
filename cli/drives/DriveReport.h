// How the report and the JSON object show the drive on a port (DriveSurvey.h).
#pragma once

#include <optional>
#include <string>

#include "DriveSurvey.h"

// The lines that follow a port's line in the report, each indented by two spaces and ending in a
// newline; empty when there is nothing to say (no drive and no device). A drive with signs is told
// to go to port 1 or 2, which are unaffected on every model, or to an add-in SATA controller.
std::string DriveLines(const std::optional<PortDrive>& drive, bool devicePresent);

// The port's fields of the JSON object, from `"drive": ...` to `"smart": ...`, without braces.
// A survey that was not done gives nulls and no signs.
std::string DriveJsonFields(const std::optional<PortDrive>& drive);

// "12.0 TB", "500 GB": decimal units, as drives are sold.
std::string CapacityText(uint64_t bytes);
