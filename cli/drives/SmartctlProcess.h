// smartctl run on this machine (Linux): `smartctl --json -x -n standby /dev/NAME`, its output and
// exit status. `-n standby` leaves a drive in standby or sleep as it is.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "DriveSurvey.h"

// Where smartctl is looked for: the system's own folders, which only root can change (Debian
// installs it in /usr/sbin). Never PATH: the check runs as root, and a folder on a PATH handed
// down through sudo may be one that a user can write to.
inline constexpr const char* kSmartctlFolders[] = {"/usr/sbin", "/sbin", "/usr/local/sbin", "/usr/bin",
                                                   "/usr/local/bin"};

// The first executable `smartctl` in `folders`; nothing when it is not installed.
std::optional<std::string> FindSmartctl(const std::vector<std::string>& folders);

// The arguments after the program.
std::vector<std::string> SmartctlArguments(const std::string& devicePath);

// Runs `program` for each drive asked; safe to call from several threads at once.
SmartctlSource SmartctlProcess(const std::string& program);
