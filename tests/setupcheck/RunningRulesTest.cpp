// Whether setup must wait for a program of ours, on the values Windows reports: the scanner's
// mutex and its owner, the process list of every session (names, and paths and elevation where a
// process can be asked), and the processes the Restart Manager finds holding the installation's
// files.
#include "RunningRules.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

using namespace setup_rules;

namespace {

const std::wstring kFolder = L"C:\\Program Files (x86)\\Corvana";

// A process setup could ask: its program, and an elevated token as a scanner's (or, with
// `elevated` false, the limited token of a user's process; unknown when the token was closed).
ProcessFacts Process(std::uint32_t id, const std::wstring& image, std::optional<bool> elevated = true) {
  // The name is cut from the image path, so the two always agree: in C:\Windows\explorer.exe the
  // last backslash is at index 10, and the name starts at 11. Without a backslash, npos + 1 wraps
  // to 0 and the whole string is the name.
  ProcessFacts process;
  process.id = id;
  process.image = image;
  process.name = image.substr(image.find_last_of(L'\\') + 1);
  process.elevated = elevated;
  return process;
}

// Setup is not expected to wait for such a process even when it runs from the installation folder,
// so a user without elevation cannot hold setup up by leaving one open.
ProcessFacts Limited(std::uint32_t id, const std::wstring& image) { return Process(id, image, false); }

// A process setup may not open (another session's protected process, or one that has ended).
ProcessFacts Closed(std::uint32_t id, const std::wstring& name, bool holdsOurFiles = false) {
  // Only the name is known; image and elevated keep their defaults. A name proves nothing about
  // where a program lies, so no case expects such a process to stop setup, not even one called
  // Corvana.exe or one that holds our files.
  ProcessFacts process;
  process.id = id;
  process.name = name;
  process.holdsOurFiles = holdsOurFiles;
  return process;
}

// Holding a file of the installation does not make setup wait by itself. Such processes only turn
// up as a count in the text of Describe.
ProcessFacts Holding(ProcessFacts process) {
  process.holdsOurFiles = true;
  return process;
}

// The instance mutex as an elevated scanner leaves it: owned by the Administrators.
const NameFacts kScannersMutex{NameLookup::Opened, L"S-1-5-32-544"};

// Two Windows programs head every list, elevated like a scanner, so only their location keeps them
// from counting. A verdict other than Clear must therefore come from the arguments. Without a
// second argument the mutex facts are those of a default NameFacts.
RunningFacts Facts(std::vector<ProcessFacts> processes, NameFacts mutex = {}) {
  RunningFacts facts;
  facts.scannerMutex = mutex;
  facts.folder = kFolder;
  facts.processes = {Process(4, L"C:\\Windows\\System32\\ntoskrnl.exe"), Process(612, L"C:\\Windows\\explorer.exe")};
  facts.processes.insert(facts.processes.end(), processes.begin(), processes.end());
  return facts;
}

// process is the id the decision must name, or 0 where the test does not look at it. consoleChecks
// lists the ids of the console checks the decision must report, which do not stop setup.
struct RunningCase {
  const char* name;
  RunningFacts facts;
  RunningVerdict verdict;
  std::uint32_t process;
  std::vector<std::uint32_t> consoleChecks;
};

// To stop setup by its process, a program has to lie in the installation folder, be known to be
// elevated, and be neither a console check nor the uninstaller. The cases break one of these
// conditions at a time. Those that put a harmless process before a scanner make sure the search
// goes on to the end of the list.
std::vector<RunningCase> RunningCases() {
  // The image lies in kFolder and would stop setup if the folder were known. With the folder
  // cleared, no process may count as ours.
  RunningFacts noFolder = Facts({Process(900, kFolder + L"\\Corvana.exe")});
  noFolder.folder.clear();
  // The list has to be cleared by hand, since Facts puts two processes in it. A list that could
  // not be read gets a verdict of its own and is not taken for one with nothing of ours in it.
  RunningFacts noList = Facts({});
  noList.processes.clear();
  noList.processListRead = false;
  // Both reasons to stop are present, and the mutex is expected to win: it shows that a scanner
  // runs, while the unread list shows nothing either way.
  RunningFacts noListButMutex = noList;
  noListButMutex.scannerMutex = kScannersMutex;
  return {
      {"the process list cannot be read", noList, RunningVerdict::ProcessListUnreadable, 0, {}},
      {"no process list, but a scanner's mutex", noListButMutex, RunningVerdict::ScannerRunning, 0, {}},
      {"nothing of ours", Facts({}), RunningVerdict::Clear, 0, {}},
      {"a scanner of any session (its mutex)", Facts({}, kScannersMutex), RunningVerdict::ScannerRunning, 0, {}},
      {"a mutex a scanner run as SYSTEM made",
       Facts({}, {NameLookup::Opened, L"S-1-5-18"}),
       RunningVerdict::ScannerRunning,
       0,
       {}},
      {"a mutex of SYSTEM and the Administrators that setup may not open",
       Facts({}, {NameLookup::AccessDenied, L"S-1-5-32-544"}),
       RunningVerdict::ScannerRunning,
       0,
       {}},
      {"a user's mutex under the name (squatted)",
       Facts({}, {NameLookup::Opened, L"S-1-5-21-1004336348-1177238915-682003330-1001"}),
       RunningVerdict::Clear,
       0,
       {}},
      {"a squatted name with a deny-all DACL (access denied, owner unread)",
       Facts({}, {NameLookup::AccessDenied, L""}),
       RunningVerdict::Clear,
       0,
       {}},
      {"a squatted name whose owner is the Users group",
       Facts({}, {NameLookup::Opened, L"S-1-5-32-545"}),
       RunningVerdict::Clear,
       0,
       {}},
      {"a name owned by a service account that is not SYSTEM",
       Facts({}, {NameLookup::Opened, L"S-1-5-19"}),
       RunningVerdict::Clear,
       0,
       {}},
      {"an event, not a mutex, under the name", Facts({}, {NameLookup::OtherKind, L""}), RunningVerdict::Clear, 0, {}},
      {"a scanner of another session",
       Facts({Process(900, kFolder + L"\\Corvana.exe")}),
       RunningVerdict::ProgramOfOursRunning,
       900,
       {}},
      {"the launcher",
       Facts({Process(901, kFolder + L"\\Pellory.exe")}),
       RunningVerdict::ProgramOfOursRunning,
       901,
       {}},
      {"another case of the same path",
       Facts({Process(902, L"c:\\PROGRAM FILES (X86)\\corvana\\CORVANA.EXE")}),
       RunningVerdict::ProgramOfOursRunning,
       902,
       {}},
      {"a console check waiting for its input",
       Facts({Process(903, kFolder + L"\\corvana-check.exe")}),
       RunningVerdict::Clear,
       0,
       {903}},
      {"a console check beside a scanner",
       Facts({Process(903, kFolder + L"\\corvana-check.exe"), Process(904, kFolder + L"\\Corvana.exe")}),
       RunningVerdict::ProgramOfOursRunning,
       904,
       {903}},
      {"the uninstaller in the folder",
       Facts({Process(905, kFolder + L"\\Uninstall.exe")}),
       RunningVerdict::Clear,
       0,
       {}},
      {"a scanner in a folder whose name starts like ours",
       Facts({Process(906, L"C:\\Program Files (x86)\\Corvana2\\Corvana.exe")}),
       RunningVerdict::Clear,
       0,
       {}},
      {"a scanner copy elsewhere, another session",
       Facts({Process(907, L"C:\\Users\\mo\\Downloads\\Corvana.exe")}),
       RunningVerdict::Clear,
       0,
       {}},
      {"a process named like the scanner that cannot be asked",
       Facts({Closed(908, L"Corvana.exe")}),
       RunningVerdict::Clear,
       0,
       {}},
      {"a process named like the launcher that cannot be asked",
       Facts({Closed(909, L"pellory.exe")}),
       RunningVerdict::Clear,
       0,
       {}},
      {"a process holding our files that cannot be asked",
       Facts({Closed(910, L"MsMpEng.exe", true)}),
       RunningVerdict::Clear,
       0,
       {}},
      {"a user's launcher from the installation, left suspended (not elevated)",
       Facts({Limited(920, kFolder + L"\\Pellory.exe")}),
       RunningVerdict::Clear,
       0,
       {}},
      {"a user's copy of the scanner started from the installation without elevation",
       Facts({Limited(921, kFolder + L"\\Corvana.exe")}),
       RunningVerdict::Clear,
       0,
       {}},
      {"a program of the installation whose token cannot be read",
       Facts({Process(922, kFolder + L"\\Corvana.exe", std::nullopt)}),
       RunningVerdict::Clear,
       0,
       {}},
      {"a limited launcher, then an elevated scanner: the scanner is named",
       Facts({Limited(923, kFolder + L"\\Pellory.exe"), Process(924, kFolder + L"\\Corvana.exe")}),
       RunningVerdict::ProgramOfOursRunning,
       924,
       {}},
      {"a console check that cannot be asked",
       Facts({Closed(911, L"corvana-check.exe", true)}),
       RunningVerdict::Clear,
       0,
       {}},
      {"a process of another program that cannot be asked",
       Facts({Closed(912, L"csrss.exe")}),
       RunningVerdict::Clear,
       0,
       {}},
      {"another program holding a file of ours (the guide in an editor)",
       Facts({Holding(Process(913, L"C:\\Windows\\notepad.exe"))}),
       RunningVerdict::Clear,
       0,
       {}},
      {"an unaskable process, then a scanner: the scanner is named",
       Facts({Closed(914, L"Corvana.exe"), Process(915, kFolder + L"\\Corvana.exe")}),
       RunningVerdict::ProgramOfOursRunning,
       915,
       {}},
      {"no installation folder: nothing runs from it", noFolder, RunningVerdict::Clear, 0, {}},
  };
}

// ctest lists each case by its name.
void PrintTo(const RunningCase& c, std::ostream* out) { *out << c.name; }

class RunningDecisionTest : public testing::TestWithParam<RunningCase> {};

TEST_P(RunningDecisionTest, Decides) {
  const RunningCase& c = GetParam();
  const RunningDecision decision = DecideRunning(c.facts);
  EXPECT_EQ(decision.verdict, c.verdict) << c.name;
  // A case with 0 leaves the id unchecked. This covers verdicts that come from the mutex or the
  // unread list, where no process is at hand to name.
  if (c.process != 0) {
    EXPECT_EQ(decision.process, c.process) << c.name;
  }
  // Vector equality checks length, ids and order, so a console check reported by mistake fails the
  // cases that expect none.
  EXPECT_EQ(decision.consoleChecks, c.consoleChecks) << c.name;
  // Every verdict but Clear has to give exit code 32, so the code says that setup stopped but not
  // why.
  EXPECT_EQ(ExitCodeOf(decision.verdict), c.verdict == RunningVerdict::Clear ? 0 : 32) << c.name;
}

// The index is the test name because the case names contain spaces and punctuation, which
// GoogleTest does not accept there.
INSTANTIATE_TEST_SUITE_P(Cases, RunningDecisionTest, testing::ValuesIn(RunningCases()),
                         [](const testing::TestParamInfo<RunningCase>& info) { return std::to_string(info.index); });

// The process list has no length limit: a scanner behind thousands of other processes counts.
TEST(RunningDecision, SeesAScannerBehindManyProcesses) {
  std::vector<ProcessFacts> many;
  // The ids run from 1000 to 20996 in steps of 4, which gives 5000 processes. The scanner's 40000
  // lies above them all, so its id is unique, and it comes last in the list, behind these and the
  // two that Facts adds.
  for (std::uint32_t id = 1000; id < 1000 + 4 * 5000; id += 4) many.push_back(Process(id, L"C:\\Windows\\svchost.exe"));
  many.push_back(Process(40000, kFolder + L"\\Corvana.exe"));
  const RunningDecision decision = DecideRunning(Facts(many));
  EXPECT_EQ(decision.verdict, RunningVerdict::ProgramOfOursRunning);
  EXPECT_EQ(decision.process, 40000u);
}

// Each check looks for one fragment of the text, so the wording around it may change. The last
// three descriptions belong to decisions that do not stop setup: what was found is told even when
// the verdict is Clear.
TEST(RunningDecision, DescribesWhatItFound) {
  const RunningDecision scanner = DecideRunning(Facts({Process(904, kFolder + L"\\Corvana.exe")}));
  EXPECT_NE(Describe(scanner).find(L"process 904 runs " + kFolder + L"\\Corvana.exe"), std::wstring::npos)
      << std::string(Describe(scanner).begin(), Describe(scanner).end());
  const RunningDecision check = DecideRunning(Facts({Process(903, kFolder + L"\\corvana-check.exe")}));
  EXPECT_NE(Describe(check).find(L"1 console check(s)"), std::wstring::npos);
  const std::wstring squatted = Describe(DecideRunning(Facts({}, {NameLookup::Opened, L"S-1-5-21-1-2-3-1001"})));
  EXPECT_NE(squatted.find(L"owner S-1-5-21-1-2-3-1001: not a scanner's, not counted"), std::wstring::npos)
      << std::string(squatted.begin(), squatted.end());
  const std::wstring holder = Describe(DecideRunning(Facts({Holding(Process(913, L"C:\\Windows\\notepad.exe"))})));
  EXPECT_NE(holder.find(L"1 other process(es) hold files"), std::wstring::npos);
}

// A plain prefix test would not do. C:\A\CorvanaX\x.exe begins with C:\A\Corvana, but the next
// character is X and not a backslash, so it lies elsewhere. A backslash at the end of the folder
// must make no difference, and the folder does not lie in itself.
TEST(RunningPaths, LiesInComparesWholeFolderNamesIgnoringCase) {
  EXPECT_TRUE(LiesIn(L"C:\\A\\Corvana\\x.exe", L"C:\\A\\Corvana"));
  EXPECT_TRUE(LiesIn(L"c:\\a\\corvana\\x.exe", L"C:\\A\\Corvana\\"));
  EXPECT_TRUE(LiesIn(L"C:\\A\\Corvana\\image\\x.bmp", L"C:\\A\\Corvana"));
  EXPECT_FALSE(LiesIn(L"C:\\A\\CorvanaX\\x.exe", L"C:\\A\\Corvana"));
  EXPECT_FALSE(LiesIn(L"C:\\A\\Corvana", L"C:\\A\\Corvana"));
  // An empty folder is a prefix of every path, so it needs an answer of its own. The case without
  // an installation folder in RunningCases depends on this being false.
  EXPECT_FALSE(LiesIn(L"C:\\A\\x.exe", L""));
}

}  // namespace
