// Whether setup must wait for a program of ours, on the values Windows reports: the scanner's
// mutex, the process list of every session (names, and paths where a process can be asked), and
// the processes the Restart Manager finds holding the installation's files.
#include "RunningRules.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

using namespace setup_rules;

namespace {

const std::wstring kFolder = L"C:\\Program Files (x86)\\Corvana";

ProcessFacts Process(std::uint32_t id, const std::wstring& image) {
  ProcessFacts process;
  process.id = id;
  process.image = image;
  process.name = image.substr(image.find_last_of(L'\\') + 1);
  return process;
}

// A process setup may not open (another session's protected process, or one that has ended).
ProcessFacts Closed(std::uint32_t id, const std::wstring& name, bool holdsOurFiles = false) {
  ProcessFacts process;
  process.id = id;
  process.name = name;
  process.holdsOurFiles = holdsOurFiles;
  return process;
}

ProcessFacts Holding(ProcessFacts process) {
  process.holdsOurFiles = true;
  return process;
}

RunningFacts Facts(std::vector<ProcessFacts> processes, bool mutex = false) {
  RunningFacts facts;
  facts.scannerMutex = mutex;
  facts.folder = kFolder;
  facts.processes = {Process(4, L"C:\\Windows\\System32\\ntoskrnl.exe"), Process(612, L"C:\\Windows\\explorer.exe")};
  facts.processes.insert(facts.processes.end(), processes.begin(), processes.end());
  return facts;
}

struct RunningCase {
  const char* name;
  RunningFacts facts;
  RunningVerdict verdict;
  std::uint32_t process;
  std::vector<std::uint32_t> consoleChecks;
};

std::vector<RunningCase> RunningCases() {
  RunningFacts noFolder = Facts({Process(900, kFolder + L"\\Corvana.exe")});
  noFolder.folder.clear();
  return {
      {"nothing of ours", Facts({}), RunningVerdict::Clear, 0, {}},
      {"a scanner of this session (its mutex)", Facts({}, true), RunningVerdict::ScannerRunning, 0, {}},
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
       RunningVerdict::ProcessNotInspectable,
       908,
       {}},
      {"a process named like the launcher that cannot be asked",
       Facts({Closed(909, L"pellory.exe")}),
       RunningVerdict::ProcessNotInspectable,
       909,
       {}},
      {"a process holding our files that cannot be asked",
       Facts({Closed(910, L"MsMpEng.exe", true)}),
       RunningVerdict::ProcessNotInspectable,
       910,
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
  if (c.process != 0) {
    EXPECT_EQ(decision.process, c.process) << c.name;
  }
  EXPECT_EQ(decision.consoleChecks, c.consoleChecks) << c.name;
  EXPECT_EQ(ExitCodeOf(decision.verdict), c.verdict == RunningVerdict::Clear ? 0 : 32) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, RunningDecisionTest, testing::ValuesIn(RunningCases()),
                         [](const testing::TestParamInfo<RunningCase>& info) { return std::to_string(info.index); });

// The process list has no length limit: a scanner behind thousands of other processes counts.
TEST(RunningDecision, SeesAScannerBehindManyProcesses) {
  std::vector<ProcessFacts> many;
  for (std::uint32_t id = 1000; id < 1000 + 4 * 5000; id += 4) many.push_back(Process(id, L"C:\\Windows\\svchost.exe"));
  many.push_back(Process(40000, kFolder + L"\\Corvana.exe"));
  const RunningDecision decision = DecideRunning(Facts(many));
  EXPECT_EQ(decision.verdict, RunningVerdict::ProgramOfOursRunning);
  EXPECT_EQ(decision.process, 40000u);
}

TEST(RunningDecision, DescribesWhatItFound) {
  const RunningDecision scanner = DecideRunning(Facts({Process(904, kFolder + L"\\Corvana.exe")}));
  EXPECT_NE(Describe(scanner).find(L"process 904 runs " + kFolder + L"\\Corvana.exe"), std::wstring::npos)
      << std::string(Describe(scanner).begin(), Describe(scanner).end());
  const RunningDecision check = DecideRunning(Facts({Process(903, kFolder + L"\\corvana-check.exe")}));
  EXPECT_NE(Describe(check).find(L"1 console check(s)"), std::wstring::npos);
  EXPECT_NE(Describe(DecideRunning(Facts({Closed(908, L"Corvana.exe")}))).find(L"cannot be asked"), std::wstring::npos);
}

TEST(RunningPaths, LiesInComparesWholeFolderNamesIgnoringCase) {
  EXPECT_TRUE(LiesIn(L"C:\\A\\Corvana\\x.exe", L"C:\\A\\Corvana"));
  EXPECT_TRUE(LiesIn(L"c:\\a\\corvana\\x.exe", L"C:\\A\\Corvana\\"));
  EXPECT_TRUE(LiesIn(L"C:\\A\\Corvana\\image\\x.bmp", L"C:\\A\\Corvana"));
  EXPECT_FALSE(LiesIn(L"C:\\A\\CorvanaX\\x.exe", L"C:\\A\\Corvana"));
  EXPECT_FALSE(LiesIn(L"C:\\A\\Corvana", L"C:\\A\\Corvana"));
  EXPECT_FALSE(LiesIn(L"C:\\A\\x.exe", L""));
}

}  // namespace
