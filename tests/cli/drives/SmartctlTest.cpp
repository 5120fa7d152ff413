// smartctl's JSON (the real outputs of the shared corpus and outputs written here), its exit
// status bits, and smartctl run as a process (a stand-in script in its place).
#include <gtest/gtest.h>

#include <chrono>
#include <signal.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "Corpus.h"
#include "SmartctlOutput.h"
#include "SmartctlProcess.h"

namespace {

namespace fs = std::filesystem;

const fs::path kCorpusSmart = fs::path(CORVANA_CORPUS_DIR) / "smart";

// The file is read in binary and in one piece, so comparisons see its exact bytes. A file that
// cannot be opened gives an empty string, not an error, so it shows up later as a failed
// expectation.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Values read from each file by eye (and the corpus README); nullopt where the file has no such field.
struct CorpusCase {
  // Name inside kCorpusSmart, which also labels the case's failures through SCOPED_TRACE.
  const char* file;
  SmartState state;
  // The status stated in the JSON itself, as these cases pass no process status.
  std::optional<int> exitStatus;
  std::optional<std::string> model;
  std::optional<uint64_t> capacityBytes;
  std::optional<SataSpeed> linkNow, linkMax;
  // Raw value of attribute 199. 0 is a count that was read, while nullopt is a count nobody knows,
  // and the two must not be merged.
  std::optional<uint64_t> crcErrors;
};

TEST(SmartctlOutput, RealOutputsOfTheCorpus) {
  // Stands before the first read, since ReadFile would turn an absent corpus into empty text and
  // each case into a mismatch.
  CORVANA_REQUIRE_CORPUS(kCorpusSmart);
  const CorpusCase cases[] = {
      {"smart-ata-full.json", SmartState::Read, 0, "Samsung SSD 860 EVO 500GB", 500107862016, kSata3Speed, kSata3Speed,
       0},  // 199 as CRC_Error_Count
      {"smart-ata-crc-errors.json", SmartState::Read, 0, "Samsung SSD 840 Series", 500107862016, kSata3Speed,
       kSata3Speed, 108},
      // UDMA_CRC_Error_Count: the raw value is 10 (its "string" says 0: the count is the value)
      {"smart-ata-date2.json", SmartState::Read, 0, "WDC WD140EDFZ-11A0VA0", 14000519643136, kSata3Speed, kSata3Speed,
       10},
      {"smart-ata2.json", SmartState::Read, 0, "X SSD 850 PRO 128GB", 128035676160, kSata3Speed, kSata3Speed, 0},
      {"smart-fail.json", SmartState::NoData, 2, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      // 216: bits 3, 4, 6 and 7, none of which means "no data"; the link runs at 1.5 Gb/s
      {"smart-fail2.json", SmartState::Read, 216, "Hitachi HDS721050DLE630", 500107862016, kSata1Speed, kSata3Speed, 0},
      {"smart-megaraid0.json", SmartState::Read, 4, "WD4000FYYX", 4000787030016, kSata2Speed, kSata2Speed, 0},
      {"smart-sat.json", SmartState::Read, 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0},
      {"smart-raid.json", SmartState::Read, 4, "Intel Raid 1 Volume", 1000202043392, std::nullopt, std::nullopt,
       std::nullopt},  // SCSI: no attribute 199, so unknown, not 0
      {"smart-nvme.json", SmartState::Read, 0, "INTEL SSDPEKNW010T8", 1024209543168, std::nullopt, std::nullopt,
       std::nullopt},
  };
  for (const CorpusCase& c : cases) {
    SCOPED_TRACE(c.file);
    const SmartctlFacts facts = ReadSmartctlOutput(ReadFile(kCorpusSmart / c.file), std::nullopt);
    EXPECT_EQ(facts.state, c.state) << facts.problem;
    EXPECT_EQ(facts.exitStatus, c.exitStatus);
    EXPECT_EQ(facts.model, c.model);
    EXPECT_EQ(facts.capacityBytes, c.capacityBytes);
    EXPECT_EQ(facts.linkNow, c.linkNow);
    EXPECT_EQ(facts.linkMax, c.linkMax);
    EXPECT_EQ(facts.crcErrors, c.crcErrors);
  }
  // The table holds no problem texts, so the failing output is read once more: its problem has to
  // carry both the exit status and smartctl's own message.
  const SmartctlFacts failed = ReadSmartctlOutput(ReadFile(kCorpusSmart / "smart-fail.json"), std::nullopt);
  EXPECT_NE(failed.problem.find("exit status 2"), std::string::npos) << failed.problem;
  EXPECT_NE(failed.problem.find("Open failed"), std::string::npos) << failed.problem;
}

// Builds a minimal output around the parts a test varies. Both strings are pasted in unescaped:
// `attributes` is a comma-separated list of objects, where an empty one gives an empty table, and
// a non-empty `messages` must end with a comma because "exit_status" follows it directly.
std::string Output(int exitStatus, const std::string& attributes, const std::string& messages = "") {
  return "{\"json_format_version\": [1, 0], \"smartctl\": {\"version\": [7, 3], " + messages +
         "\"exit_status\": " + std::to_string(exitStatus) +
         "}, \"model_name\": \"M\", \"ata_smart_attributes\": {\"revision\": 16, \"table\": [" + attributes + "]}}";
}

// One table entry for Output. The count is written both as the number and as the string of "raw",
// so the two agree here, unlike in some real outputs.
std::string Attribute(int id, const std::string& name, uint64_t raw) {
  return "{\"id\": " + std::to_string(id) + ", \"name\": \"" + name +
         "\", \"value\": 100, \"raw\": {\"value\": " + std::to_string(raw) + ", \"string\": \"" + std::to_string(raw) +
         "\"}}";
}

TEST(SmartctlOutput, OnlyBitsZeroAndOneMeanNoData) {
  const std::string crc = Attribute(199, "UDMA_CRC_Error_Count", 7);
  // Covers the whole range of an exit status. For example, 64 sets only bit 6, so the count 7 is
  // expected; 66 is 64 + 2, so bit 1 is set and the count must be unknown although the JSON still
  // contains it.
  for (int status = 0; status < 256; ++status) {
    const SmartctlFacts facts = ReadSmartctlOutput(Output(status, crc), std::nullopt);
    const bool noData = (status & 1) || (status & 2);
    EXPECT_EQ(facts.state, noData ? SmartState::NoData : SmartState::Read) << status;
    EXPECT_EQ(facts.crcErrors, noData ? std::nullopt : std::optional<uint64_t>(7)) << status;
  }
  // The status of a process run here is the one that counts, whatever its output says.
  EXPECT_EQ(ReadSmartctlOutput(Output(0, crc), 2).state, SmartState::NoData);
  // The opposite pair: the 2 in the text would mean no data, but the 64 passed in has neither of
  // the two low bits, so the reading stands.
  EXPECT_EQ(ReadSmartctlOutput(Output(2, crc), 64).state, SmartState::Read);
}

TEST(SmartctlOutput, AttributeByIdNotByName) {
  const std::pair<std::string, std::optional<uint64_t>> cases[] = {
      {Attribute(199, "UDMA_CRC_Error_Count", 12), 12},
      {Attribute(199, "CRC_Error_Count", 12), 12},
      {Attribute(199, "SATA_CRC_Error_Count", 12), 12},
      {Attribute(199, "Unknown_Attribute", 12), 12},
      {Attribute(9, "Power_On_Hours", 100) + ", " + Attribute(199, "Unknown_SSD_Attribute", 3), 3},
      {Attribute(200, "UDMA_CRC_Error_Count", 12), std::nullopt},           // the name alone is not the attribute
      {"", std::nullopt},                                                   // no attribute 199: unknown, not 0
      {"{\"id\": 199, \"name\": \"UDMA_CRC_Error_Count\"}", std::nullopt},  // no raw value
      {Attribute(199, "UDMA_CRC_Error_Count", 0), 0},
  };
  for (const auto& [attributes, crc] : cases) {
    SCOPED_TRACE(attributes);
    // The exit status is 0 throughout, so a missing count can only come from the table.
    EXPECT_EQ(ReadSmartctlOutput(Output(0, attributes), std::nullopt).crcErrors, crc);
  }
}

TEST(SmartctlOutput, SleepingDriveAndBrokenOutput) {
  // Status 2 alone reads as NoData, as the loop over all statuses shows. Only the message about
  // the power mode turns it into Asleep.
  const SmartctlFacts asleep =
      ReadSmartctlOutput(Output(2, "",
                                "\"messages\": [{\"string\": \"Device is in STANDBY mode, exit(2)\", \"severity\": "
                                "\"information\"}], "),
                         2);
  EXPECT_EQ(asleep.state, SmartState::Asleep);
  EXPECT_EQ(asleep.crcErrors, std::nullopt);
  EXPECT_EQ(ReadSmartctlOutput(Output(2, "", "\"messages\": [{\"string\": \"Device is in SLEEP mode, exit(2)\"}], "),
                               std::nullopt)
                .state,
            SmartState::Asleep);

  // Each text is paired with a part of the problem it must produce. The second lacks its last
  // closing brace; the last is a valid object, but neither it nor the caller supplies a status.
  const std::pair<std::string, std::string> broken[] = {
      {"", "not JSON"},
      {"{\"smartctl\": {\"exit_status\": 0}", "not JSON"},
      {"[1, 2]", "not a JSON object"},
      {"{\"model_name\": \"M\"}", "does not give its exit status"},
  };
  for (const auto& [text, problem] : broken) {
    const SmartctlFacts facts = ReadSmartctlOutput(text, std::nullopt);
    EXPECT_EQ(facts.state, SmartState::NoData) << text;
    EXPECT_NE(facts.problem.find(problem), std::string::npos) << facts.problem;
  }
}

// A folder with an executable stand-in for smartctl, removed at the end.
class StandIn : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's folders.
    // Tests within one process reuse the name, which works because TearDown empties it in between.
    folder_ = fs::temp_directory_path() / ("corvana-smartctl-" + std::to_string(::getpid()));
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // `name` may include a subfolder, but that must exist already, since opening the stream creates
  // no folders.
  fs::path Script(const std::string& name, const std::string& body, bool executable = true) {
    const fs::path path = folder_ / name;
    // The temporary stream is closed at the end of this statement. That matters because Linux
    // refuses to execute a file that is still open for writing.
    std::ofstream(path) << "#!/bin/sh\n" << body;
    fs::permissions(path, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
    return path;
  }

  fs::path folder_;
};

TEST_F(StandIn, RunsSmartctlWithoutWakingTheDrive) {
  const fs::path args = folder_ / "args";
  // The script writes its arguments one per line to `args`, then one line to each output stream,
  // and ends with a status other than 0, which must not cost the caller the output.
  const fs::path smartctl =
      Script("smartctl", "printf '%s\\n' \"$@\" > '" + args.string() +
                             "'\necho '{\"smartctl\": {\"exit_status\": 64}}'\necho 'on stderr' >&2\nexit 64\n");
  const SmartctlAnswer answer = SmartctlProcess(smartctl.string())("sdb");
  EXPECT_EQ(answer.exitStatus, 64);
  EXPECT_EQ(answer.output, "{\"smartctl\": {\"exit_status\": 64}}\n");  // standard output only
  // The caller passes the bare name "sdb" and the /dev/ prefix is added. "-n standby" is what
  // makes smartctl leave a drive in standby alone.
  EXPECT_EQ(ReadFile(args), "--json\n-x\n-n\nstandby\n/dev/sdb\n");
}

TEST_F(StandIn, ProcessThatCannotRunOrEndsBySignal) {
  // $$ is the shell's own process id, so the script kills itself and leaves no exit status to
  // report.
  const SmartctlAnswer killed = SmartctlProcess(Script("smartctl", "kill -9 $$\n").string())("sda");
  EXPECT_FALSE(killed.output);
  EXPECT_NE(killed.problem.find("signal 9"), std::string::npos) << killed.problem;
  const SmartctlAnswer missing = SmartctlProcess((folder_ / "no-such-smartctl").string())("sda");
  EXPECT_FALSE(missing.output);
  EXPECT_NE(missing.problem.find("cannot run"), std::string::npos) << missing.problem;
}

// A drive that never answers holds smartctl: the run is ended after its time, and says so.
TEST_F(StandIn, SmartctlThatDoesNotAnswerIsEndedAfterItsTime) {
  const fs::path pidFile = folder_ / "pid";
  // exec puts sleep in the shell's place under the same process id, so the id in the file is that
  // of the process to be ended. The "{" is sent first to show that partial output is dropped, not
  // returned.
  const fs::path smartctl = Script("smartctl", "echo $$ > '" + pidFile.string() + "'\necho '{'\nexec sleep 30\n");
  const auto started = std::chrono::steady_clock::now();
  const SmartctlAnswer answer = SmartctlProcess(smartctl.string(), std::chrono::seconds(1))("sdc");
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_FALSE(answer.output);
  EXPECT_EQ(answer.problem, "smartctl did not answer within 1 s");
  // 10 s leaves a slow machine room above the 1 s limit, yet stays below the script's 30 s, so
  // waiting for sleep to finish would fail.
  EXPECT_LT(took, std::chrono::seconds(10));
  const pid_t pid = std::stoi(ReadFile(pidFile));
  // Signal 0 sends nothing and only asks whether the process exists. A killed child that was not
  // waited for still exists, so this needs it to be reaped as well.
  EXPECT_NE(::kill(pid, 0), 0) << "the stand-in still runs";
}

TEST_F(StandIn, FindsTheFirstExecutableSmartctl) {
  for (const char* name : {"first", "second", "third", "third/smartctl"}) fs::create_directories(folder_ / name);
  Script("first/smartctl", "exit 0\n", false);  // not executable: passed over
  const fs::path second = Script("second/smartctl", "exit 0\n");
  // Turns the short names into full paths in the order given, which is the order of the search.
  const auto in = [&](std::initializer_list<const char*> names) {
    std::vector<std::string> folders;
    for (const char* name : names) folders.push_back((folder_ / name).string());
    return FindSmartctl(folders);
  };
  EXPECT_EQ(in({"first", "second"}), second.string());
  // A folder normally carries execute permission too, so a check of that permission alone would
  // accept third/smartctl.
  EXPECT_EQ(in({"third", "first"}), std::nullopt);  // a folder named smartctl is no program
  EXPECT_EQ(in({}), std::nullopt);
  // Only folders that root alone can change.
  for (const char* folder : kSmartctlFolders)
    EXPECT_EQ(std::string(folder).rfind("/usr/", 0) == 0 || std::string(folder) == "/sbin", true) << folder;
}

}  // namespace
