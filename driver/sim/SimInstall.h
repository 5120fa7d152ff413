// Hands a machine profile to the simulated Vornak driver through the registry (layout in
// kernel/VornakSimData.h). Test fixture only: the shipped driver never reads it.
//
// Example: if (auto parsed = ParseMachineProfile(text); parsed.profile) InstallSimulatedMachine(*parsed.profile);
#pragma once

#include <windows.h>

#include "MachineProfile.h"

// Replaces the installed machine by `profile`; returns a Win32 error code, 0 on success.
LONG InstallSimulatedMachine(const MachineProfile& profile);
// Removes the installed machine, after which every read of the simulated driver fails.
LONG ClearSimulatedMachine();
