// Whether a program of ours runs, so that setup must not go on, decided from what Windows reports:
// the scanner's instance mutex (InstanceRules.h), every process of every session (its program's
// path and whether it runs elevated, when it can be asked), and which processes Windows' Restart
// Manager finds holding our installed files. No Windows headers, so the decision is tested on the
// host; Running.cpp gathers the values.
//
// The scanner keeps the driver's device open for as long as it runs, so the driver cannot be
// unloaded and its files stay in use: setup waits for it (Retry) or ends with nothing changed.
// Only what an administrator's scanner can be counts, so that no standard user can hold off every
// install, upgrade and removal: the mutex when the Administrators or SYSTEM own it, and a process
// running a program of the installation elevated. The driver's device opens only for SYSTEM and
// the administrators, so a process holding it runs elevated too (our programs pass its handle to
// no other). A process of ours that is not elevated (a launcher a user started and left
// suspended) holds nothing of the driver; one that setup, elevated, cannot ask for its program or
// its token is none of ours, whatever it is named: an elevated scanner's process and token are
// open to the administrators and SYSTEM. The console check opens the device only for one read
// and otherwise holds nothing of the driver; a check waiting for its input (`corvana-check
// --lspci -`), which any user may start from the installation, is no reason to wait: its program
// file is replaced at the next restart. The other holders of our files are named in the log only.
//
// Example: RunningDecision decision = DecideRunning(facts);
//          if (decision.verdict != RunningVerdict::Clear) ... Explain(decision) ...
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "CorvanaIdentity.h"
#include "InstanceRules.h"

namespace setup_rules {

// The programs of an installation, by the names the process list shows.
inline constexpr wchar_t kScannerProgram[] = CORVANA_SCANNER_PROGRAM;
inline constexpr wchar_t kLauncherProgram[] = CORVANA_LAUNCHER_PROGRAM;
inline constexpr wchar_t kConsoleCheckProgram[] = CORVANA_CHECK_PROGRAM;
inline constexpr wchar_t kUninstallerProgram[] = L"Uninstall.exe";

struct ProcessFacts {
  std::uint32_t id = 0;
  std::wstring name;             // the program's file name, as the process list shows it
  std::wstring image;            // its full path; empty when the process could not be asked
  std::optional<bool> elevated;  // its token is elevated (or the system's); unknown when not readable
  bool holdsOurFiles = false;    // the Restart Manager lists it for a file of the installation
};

struct RunningFacts {
  NameFacts scannerMutex;               // what the scanner's instance mutex's name told
  bool processListRead = true;          // the process list could be read
  std::wstring folder;                  // the installation folder, long form; empty when it does not exist
  std::vector<ProcessFacts> processes;  // every process but setup's own
};

enum class RunningVerdict { Clear, ScannerRunning, ProgramOfOursRunning, ProcessListUnreadable };

struct RunningDecision {
  RunningVerdict verdict = RunningVerdict::Clear;
  std::uint32_t process = 0;                 // the process the verdict is about
  std::wstring program;                      // its program, as far as known
  std::vector<std::uint32_t> consoleChecks;  // console checks running from the installation
  std::vector<std::uint32_t> otherHolders;   // other processes the Restart Manager finds on our files
  std::wstring mutexNote;                    // what the instance mutex's name told, when it was not counted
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
