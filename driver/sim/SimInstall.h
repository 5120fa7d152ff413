// Hands a machine profile to the simulated Vornak driver through the registry (layout in
// kernel/VornakSimData.h). Test fixture only: the shipped driver never reads it.
//
// Example: if (auto parsed = ParseMachineProfile(text); parsed.profile) InstallSimulatedMachine(*parsed.profile);
#pragma once

#include <windows.h>

#include <string>

#include "MachineProfile.h"

// Replaces the installed machine by `profile`; returns a Win32 error code, 0 on success.
LONG InstallSimulatedMachine(const MachineProfile& profile);
// What loading a profile file came to: the exit code of a tool that loads it (0 installed, 1 the
// registry refused it, 2 unreadable or malformed) and one line saying so, which names the file
// and, for a malformed profile, the line at fault ("PATH:LINE: what is wrong").
struct MachineFileLoad {
  int exitCode = 0;
  std::string message;
};
// Reads, parses and installs the profile file at `path` (UTF-16, as Windows programs get it).
MachineFileLoad LoadSimulatedMachineFile(const wchar_t* path);
// Removes the installed machine, after which every read of the simulated driver fails.
LONG ClearSimulatedMachine();
