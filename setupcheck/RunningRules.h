// Whether a program of ours runs, so that setup must not go on, decided from what Windows reports:
// the scanner's mutex, every process of every session (its program's name from the process list,
// its full path when it can be asked), and which processes Windows' Restart Manager finds holding
// our installed files. No Windows headers, so the decision is tested on the host; Running.cpp
// gathers the values.
//
// The scanner keeps the driver's device open for as long as it runs, so the driver cannot be
// unloaded and its files stay in use: setup waits for it (Retry) or ends with nothing changed.
// The console check opens the device only for one read and otherwise holds nothing of the
// driver; a check waiting for its input (`corvana-check --lspci -`), which any user may start
// from the installation, is no reason to wait: its program file is replaced at the next restart.
// A process that cannot be asked for its program may be a scanner of ours: unknown, not absent.
//
// Example: RunningDecision decision = DecideRunning(facts);
//          if (decision.verdict != RunningVerdict::Clear) ... Explain(decision) ...
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CorvanaIdentity.h"

namespace setup_rules {

// The programs of an installation, by the names the process list shows.
inline constexpr wchar_t kScannerProgram[] = CORVANA_SCANNER_PROGRAM;
inline constexpr wchar_t kLauncherProgram[] = CORVANA_LAUNCHER_PROGRAM;
inline constexpr wchar_t kConsoleCheckProgram[] = CORVANA_CHECK_PROGRAM;
inline constexpr wchar_t kUninstallerProgram[] = L"Uninstall.exe";

struct ProcessFacts {
  std::uint32_t id = 0;
  std::wstring name;           // the program's file name, as the process list shows it
  std::wstring image;          // its full path; empty when the process could not be asked
  bool holdsOurFiles = false;  // the Restart Manager lists it for a file of the installation
};

struct RunningFacts {
  bool scannerMutex = false;            // the scanner's mutex exists (a scanner of this session)
  std::wstring folder;                  // the installation folder, long form; empty when it does not exist
  std::vector<ProcessFacts> processes;  // every process but setup's own
};

enum class RunningVerdict { Clear, ScannerRunning, ProgramOfOursRunning, ProcessNotInspectable };

struct RunningDecision {
  RunningVerdict verdict = RunningVerdict::Clear;
  std::uint32_t process = 0;                 // the process the verdict is about
  std::wstring program;                      // its program, as far as known
  std::vector<std::uint32_t> consoleChecks;  // console checks running from the installation
};

// `path` lies inside `folder` (compared as Windows compares file names, ignoring case).
bool LiesIn(const std::wstring& path, const std::wstring& folder);
bool SameName(const std::wstring& a, const std::wstring& b);

RunningDecision DecideRunning(const RunningFacts& facts);

// Setup's exit code: 0 when clear, else ERROR_SHARING_VIOLATION (32).
int ExitCodeOf(RunningVerdict verdict);

// One line for the log: what was found.
std::wstring Describe(const RunningDecision& decision);

}  // namespace setup_rules
