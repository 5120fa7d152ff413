#include "RunningRules.h"

#include "CorvanaIdentity.h"
#include "PathParts.h"

namespace setup_rules {

namespace {

// ERROR_SHARING_VIOLATION, which setup ends with while a program of ours runs.
constexpr int kErrorSharingViolation = CORVANA_SETUP_EXIT_PROGRAM_RUNNING;

// Windows compares file names by upper-casing them; for the names and folders setup meets
// (its own program names, the installation folder) ASCII folding is that comparison.
wchar_t Folded(wchar_t c) { return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - L'a' + L'A') : c; }

bool SamePrefix(const std::wstring& text, const std::wstring& prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (Folded(text[i]) != Folded(prefix[i])) return false;
  }
  return true;
}

std::wstring BaseName(const std::wstring& path) { return std::wstring(FileNameOfPath(path)); }

}  // namespace

bool SameName(const std::wstring& a, const std::wstring& b) { return a.size() == b.size() && SamePrefix(a, b); }

bool LiesIn(const std::wstring& path, const std::wstring& folder) {
  if (folder.empty()) return false;
  std::wstring withSlash = folder;
  if (withSlash.back() != L'\\') withSlash.push_back(L'\\');
  return path.size() > withSlash.size() && SamePrefix(path, withSlash);
}

RunningDecision DecideRunning(const RunningFacts& facts) {
  RunningDecision decision;
  if (ScannerHoldsName(facts.scannerMutex)) {
    decision.verdict = RunningVerdict::ScannerRunning;
    decision.program = kScannerProgram;
  } else if (facts.scannerMutex.lookup != NameLookup::Absent) {
    decision.mutexNote = DescribeName(facts.scannerMutex);
  }
  for (const ProcessFacts& process : facts.processes) {
    // Not askable: none of ours (see above), whatever its name or the files it holds.
    if (process.image.empty() || !LiesIn(process.image, facts.folder)) {
      if (process.holdsOurFiles) decision.otherHolders.push_back(process.id);
      continue;
    }
    const std::wstring name = BaseName(process.image);
    if (SameName(name, kConsoleCheckProgram)) {
      decision.consoleChecks.push_back(process.id);
    } else if (SameName(name, kUninstallerProgram)) {
      // The uninstaller itself, before it hands over to its copy outside the folder.
    } else if (process.elevated.value_or(false) && decision.verdict == RunningVerdict::Clear) {
      decision.verdict = RunningVerdict::ProgramOfOursRunning;
      decision.process = process.id;
      decision.program = process.image;
    }
  }
  // Without a process list nothing is known of the other sessions.
  if (!facts.processListRead && decision.verdict == RunningVerdict::Clear) {
    decision.verdict = RunningVerdict::ProcessListUnreadable;
  }
  return decision;
}

int ExitCodeOf(RunningVerdict verdict) { return verdict == RunningVerdict::Clear ? 0 : kErrorSharingViolation; }

std::wstring Describe(const RunningDecision& decision) {
  std::wstring text;
  switch (decision.verdict) {
    case RunningVerdict::Clear: text = L"no program of ours runs"; break;
    case RunningVerdict::ScannerRunning: text = L"the scanner runs (its mutex exists)"; break;
    case RunningVerdict::ProcessListUnreadable: text = L"the process list cannot be read"; break;
    case RunningVerdict::ProgramOfOursRunning:
      text = L"process " + std::to_wstring(decision.process) + L" runs " + decision.program;
      break;
  }
  if (!decision.consoleChecks.empty()) {
    text += L"; " + std::to_wstring(decision.consoleChecks.size()) +
            L" console check(s) run from the installation and are left running (their program is replaced at the "
            L"next restart)";
  }
  if (!decision.otherHolders.empty()) {
    text += L"; " + std::to_wstring(decision.otherHolders.size()) +
            L" other process(es) hold files of the installation and are not ours";
  }
  if (!decision.mutexNote.empty()) text += L"; " + decision.mutexNote;
  return text;
}

}  // namespace setup_rules
