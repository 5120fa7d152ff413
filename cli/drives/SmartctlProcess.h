// smartctl run on this machine (Linux): `smartctl --json -x -n standby /dev/NAME`, its output and
// exit status. `-n standby` leaves a drive in standby or sleep as it is.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "DriveSurvey.h"

// Debian installs smartctl in /usr/sbin, which a user's PATH often lacks.
inline constexpr const char* kSmartctlFolders[] = {"/usr/sbin", "/sbin"};

// The smartctl program: the first executable `smartctl` in the folders of `pathVariable` (as PATH
// lists them), then in kSmartctlFolders; nothing when it is not installed.
std::optional<std::string> FindSmartctl(const char* pathVariable);

// The arguments after the program.
std::vector<std::string> SmartctlArguments(const std::string& devicePath);

// Runs `program` for each drive asked; safe to call from several threads at once.
SmartctlSource SmartctlProcess(const std::string& program);
