// smartctl run on this machine (Linux): `smartctl --json -x -n standby /dev/NAME`, its output and
// exit status. `-n standby` leaves a drive in standby or sleep as it is.
#pragma once

#include <chrono>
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

// How long one drive's smartctl may take: -x on a slow drive takes a few seconds, a drive behind a
// failing link may never answer, and the check must still end (the daily service has 10 minutes).
inline constexpr std::chrono::seconds kSmartctlTimeout{60};

// Runs `program` for each drive asked; safe to call from several threads at once. A run that
// takes longer than `timeout` is killed, and its drive's answer says so.
SmartctlSource SmartctlProcess(const std::string& program, std::chrono::seconds timeout = kSmartctlTimeout);
