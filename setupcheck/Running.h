// Whether a program of ours runs, on Windows: the values RunningRules decides from, gathered from
// the scanner's instance mutex and its owner, a snapshot of every process of every session (program
// and elevation) and the Restart Manager.
//
// Example: const setup_rules::RunningDecision found = FindProgramsRunning(L"C:\\Program Files (x86)\\Corvana");
#pragma once

#include <string>

#include "RunningRules.h"

setup_rules::RunningFacts GatherRunning(const std::wstring& installFolder);

setup_rules::RunningDecision FindProgramsRunning(const std::wstring& installFolder);
