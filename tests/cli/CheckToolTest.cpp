// corvana-check end to end in one process: the machine profiles and the shared corpus through
// --lspci and through sysfs trees made from them, against results worked out by hand from the
// port-word bytes of each file and the verdict rule; malformed dumps and bad options.
#include <gtest/gtest.h>

#include "Corpus.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "CheckTool.h"
#include "ExpectedProfiles.h"
#include "MachineProfile.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kOk = kProfileVerdictOk;
constexpr const char* kMove = kProfileVerdictMove;
constexpr const char* kNotRecommended = kProfileVerdictNotRecommended;

struct ToolRun {
  int exitCode = -1;
  std::string out, err;
};

// This machine's own source stands for a driver that could not be reached.
const MachineSource kNoMachine{"test machine", [](std::string& said) -> std::optional<RegisterReader> {
                                 said += "no driver\n";
                                 return std::nullopt;
                               }};

// Standard input that holds `input`.
InputReader InputOf(const std::string& input) {
  return [input](size_t) { return std::optional<std::string>(input); };
}

ToolRun RunTool(const std::vector<std::string>& args, const std::string& input = "") {
  const CheckRun run = RunCheckTool(args, InputOf(input), kNoMachine);
  return {run.exitCode, run.out, run.err};
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The labels of ports 1-6: ports 1-2 are unaffected on every model, whatever their speed. A Z68
// (every machine profile's model) and a C206 run ports 1-2 at 6 Gb/s and 3-6 at 3 Gb/s; a B65 only
// port 1 at 6 Gb/s; an H61 has the chipset's ports 0, 1, 4 and 5 (ours 1, 2, 5, 6), all at 3 Gb/s.
using PortLabels = std::array<const char*, 6>;
constexpr PortLabels kSixPortLabels = {"unaffected, 6 Gb/s", "unaffected, 6 Gb/s", "affected, 3 Gb/s",
                                       "affected, 3 Gb/s",   "affected, 3 Gb/s",   "affected, 3 Gb/s"};
constexpr PortLabels kB65Labels = {"unaffected, 6 Gb/s", "unaffected, 3 Gb/s", "affected, 3 Gb/s",
                                   "affected, 3 Gb/s",   "affected, 3 Gb/s",   "affected, 3 Gb/s"};
constexpr PortLabels kH61Labels = {
    "unaffected, 3 Gb/s", "unaffected, 3 Gb/s", "affected, not a port of the H61", "affected, not a port of the H61",
    "affected, 3 Gb/s",   "affected, 3 Gb/s"};
constexpr PortLabels kUnknownModelLabels = {"unaffected", "unaffected", "affected", "affected", "affected", "affected"};

// The report lines of an evaluated machine: `present` lists the ports with a device.
std::string PortLines(const std::set<int>& present, const PortLabels& labels = kSixPortLabels) {
  std::string lines;
  for (int port = 1; port <= 6; ++port)
    lines += "Port " + std::to_string(port) + " (" + labels[port - 1] +
             "): " + (present.count(port) ? "device present\n" : "no device\n");
  return lines;
}

void ExpectVerdict(const ToolRun& run, int exitCode, const std::set<int>& present, const std::string& verdict,
                   const PortLabels& labels = kSixPortLabels) {
  EXPECT_EQ(run.exitCode, exitCode) << run.out << run.err;
  EXPECT_TRUE(Contains(run.out, "Affected revision: yes\n" + PortLines(present, labels) + "Verdict: " + verdict + "\n"))
      << run.out;
}

// A dump given on standard input is refused as a usage error, with `error` (which names the line
// at fault) at the start of the message and nothing on standard output.
void ExpectDumpRefused(const std::string& input, const std::string& error) {
  SCOPED_TRACE(error);
  const ToolRun run = RunTool({"--lspci", "-"}, input);
  EXPECT_EQ(run.exitCode, 64);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err.rfind("corvana-check: " + error, 0), 0u) << run.err;
}

void ExpectNotAffected(const ToolRun& run, const std::string& chipsetLine) {
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_TRUE(Contains(run.out, chipsetLine + "\n")) << run.out;
  EXPECT_TRUE(Contains(run.out, "Nothing to do: not an affected chipset.\n")) << run.out;
  EXPECT_FALSE(Contains(run.out, "Verdict:")) << run.out;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

const fs::path kProfiles = CORVANA_PROFILES_DIR;
const fs::path kCorpusPci = fs::path(CORVANA_CORPUS_DIR) / "pci";

// The chipset lines of a profile's report. Every profile's LPC controller is a Z68's; only a 6 Series
// PCH gets its model and revision read, and revisions 04 and 05 name their stepping.
std::string ChipsetLines(const ExpectedProfile& profile) {
  const std::string smbus = std::string("Chipset: SMBus controller ") + profile.smbus;
  if (std::string(profile.smbus) != "8086:1c22") return smbus + " (not an Intel 6 Series PCH)";
  char revision[3];
  std::snprintf(revision, sizeof revision, "%02x", static_cast<unsigned>(profile.revision));
  const char* stepping = profile.revision == 4 ? ", stepping B2" : profile.revision == 5 ? ", stepping B3" : "";
  return smbus +
         " (Intel 6 Series PCH)\nModel: Z68 Express Chipset, LPC controller 8086:1c44; 6 SATA ports, 2 of them at 6 "
         "Gb/s (ports 1 and 2)\nRevision: " +
         revision + " (LPC controller 00:1f.0)" + stepping;
}

// Every machine profile against what the profiles' table says it should give (ports and verdict
// worked out from the port words; the table's reader checks that every profile has a row).
TEST(CheckTool, EveryMachineProfile) {
  for (const ExpectedProfile& expected : kExpectedProfiles) {
    SCOPED_TRACE(expected.file);
    const ToolRun run = RunTool({"--lspci", (kProfiles / expected.file).string()});
    if (expected.affected) {
      ExpectVerdict(run, expected.exitCode, expected.PortSet(), expected.verdict);
      EXPECT_TRUE(Contains(run.out, ChipsetLines(expected) + "\nAffected revision: yes\n")) << run.out;
    } else {
      EXPECT_EQ(run.exitCode, expected.exitCode);
      ExpectNotAffected(run, ChipsetLines(expected));
    }
  }
}

// The identification and revision each dump's own title lines give.
TEST(CheckTool, EveryCorpusDumpNeedsNoCheck) {
  CORVANA_REQUIRE_CORPUS(kCorpusPci);
  // Each dump's own LPC controller names the model: 8086:1c56 and 8086:1c5c, revision 05.
  const auto sixSeries = [](const std::string& model) {
    return "Chipset: SMBus controller 8086:1c22 (Intel 6 Series PCH)\nModel: " + model +
           "\nRevision: 05 (LPC controller 00:1f.0), stepping B3\nAffected revision: no";
  };
  const std::string c206 =
      sixSeries("C206 Chipset, LPC controller 8086:1c56; 6 SATA ports, 2 of them at 6 Gb/s (ports 1 and 2)");
  const std::string h61 =
      sixSeries("H61 Express Chipset, LPC controller 8086:1c5c; 4 SATA ports (1, 2, 5, 6), none at 6 Gb/s");
  const auto other = [](const char* device) {
    return std::string("Chipset: SMBus controller 8086:") + device + " (not an Intel 6 Series PCH)";
  };
  // No SMBus controller, and none of the three functions the dump shows is Intel's.
  const std::string amd =
      "Chipset: the dump has no device 00:1f.3; none of the 3 functions shown on bus 0 is of an Intel 6 Series PCH "
      "(not an Intel 6 Series PCH)";
  const std::pair<const char*, std::string> cases[] = {
      {"c206-workstation.txt", c206},
      {"h61-desktop-a.txt", h61},
      {"h61-desktop-b.txt", h61},
      {"other-amd-a75-desktop.txt", amd},
      {"other-h55-desktop.txt", other("3b30")},
      {"other-h77-desktop.txt", other("1e22")},
      {"other-hm55-laptop.txt", other("3b30")},
      {"other-ich9m-laptop.txt", other("2930")},
  };
  std::set<std::string> covered = {"mobile-6series-sata-only-64b.txt"};  // FailsClosedWithoutEvidence
  for (const auto& [file, chipsetLine] : cases) {
    SCOPED_TRACE(file);
    covered.insert(file);
    ExpectNotAffected(RunTool({"--lspci", (kCorpusPci / file).string()}), chipsetLine);
  }
  for (const auto& entry : fs::directory_iterator(kCorpusPci)) {
    if (!entry.is_regular_file()) continue;
    EXPECT_TRUE(covered.count(entry.path().filename().string())) << "no expected result for " << entry.path();
  }
}

// A folder of the temporary folder, removed with everything in it when the object goes.
class TempTree {
 public:
  explicit TempTree(fs::path root) : m_root(std::move(root)) {}
  TempTree(TempTree&& other) noexcept : m_root(std::exchange(other.m_root, {})) {}
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;
  TempTree& operator=(TempTree&&) = delete;
  ~TempTree() {
    std::error_code ignored;
    if (!m_root.empty()) fs::remove_all(m_root, ignored);
  }
  const fs::path& path() const { return m_root; }
  std::string string() const { return m_root.string(); }

 private:
  fs::path m_root;
};

// A tree laid out like /sys/bus/pci/devices made from a dump: `bytes` of each function's
// configuration space (256 as root reads it, 64 as everyone else does), the revision of 00:1f.0
// replaced when asked, one function left out when asked.
TempTree MakeSysfsTree(const fs::path& dump, const std::string& name, int bytes, int revision = -1,
                       int omitAddress = -1) {
  std::ifstream in(dump, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  const ProfileParseResult parsed = ParseMachineProfile(text.str());
  EXPECT_TRUE(parsed.profile.has_value()) << parsed.error.message;
  TempTree tree(fs::temp_directory_path() / ("corvana-check-test-" + name));
  const fs::path& root = tree.path();
  fs::remove_all(root);
  fs::create_directories(root / "0000:00:00.0");  // some other device, as on every machine
  for (const PciFunctionImage& function : parsed.profile.value_or(MachineProfile{}).functions) {
    if (function.address == omitAddress) continue;
    char folder[32];
    std::snprintf(folder, sizeof folder, "0000:00:%02x.%u", function.address >> 3u, function.address & 7u);
    fs::create_directories(root / folder);
    std::array<uint8_t, 256> space = function.bytes;
    if (function.address == 0xF8 && revision >= 0) space[8] = static_cast<uint8_t>(revision);
    std::ofstream(root / folder / "config", std::ios::binary).write(reinterpret_cast<const char*>(space.data()), bytes);
  }
  return tree;
}

TEST(CheckTool, SysfsTreesMadeFromCorpusDumps) {
  CORVANA_REQUIRE_CORPUS(kCorpusPci);
  const fs::path h61a = kCorpusPci / "h61-desktop-a.txt", h61b = kCorpusPci / "h61-desktop-b.txt";
  const fs::path c206 = kCorpusPci / "c206-workstation.txt";
  // Revision 04 given to real chipset bytes. h61-b: W1 0x82 (port 2), W2 0x03 (ports 5, 6);
  // h61-a: W1 0x80 (none), W2 0x02 (port 6); c206: W1 0x81 (port 1), W2 0x00.
  ExpectVerdict(RunTool({"--sysfs", MakeSysfsTree(h61b, "h61b", 256, 4).string()}), 1, {2, 5, 6}, kNotRecommended,
                kH61Labels);
  ExpectVerdict(RunTool({"--sysfs", MakeSysfsTree(h61a, "h61a", 256, 4).string()}), 1, {6}, kMove, kH61Labels);
  ExpectVerdict(RunTool({"--sysfs", MakeSysfsTree(c206, "c206", 256, 4).string()}), 0, {1}, kOk);
  // Ports in AHCI mode: no second SATA controller, the first one's word alone (W1 0x82: port 2).
  ExpectVerdict(RunTool({"--sysfs", MakeSysfsTree(h61b, "ahci", 256, 4, 0xFD).string()}), 0, {2}, kOk, kH61Labels);

  // As found (revision 05): the first 64 bytes are enough to say so, without root.
  ExpectNotAffected(RunTool({"--sysfs", MakeSysfsTree(h61b, "h61b-64", 64).string()}),
                    "Chipset: SMBus controller 8086:1c22 (Intel 6 Series PCH)\nModel: H61 Express Chipset, LPC "
                    "controller 8086:1c5c; 4 SATA ports (1, 2, 5, 6), none at 6 Gb/s\nRevision: 05 (LPC controller "
                    "00:1f.0), stepping B3");

  struct Unchecked {
    const char* name;
    int bytes, omit;
    std::vector<std::string> problems;
  };
  const Unchecked cases[] = {
      {"64-bytes", 64, -1, {"only the first 64 bytes of 00:1f.2 could be read, not offset 0x90", "00:1f.5", "sudo"}},
      {"no-first-sata", 256, 0xFA, {"no device 00:1f.2 in "}},
      {"no-lpc-bridge", 256, 0xF8, {"no device 00:1f.0 in "}},
  };
  for (const Unchecked& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun run = RunTool({"--sysfs", MakeSysfsTree(h61b, c.name, c.bytes, 4, c.omit).string()});
    EXPECT_EQ(run.exitCode, 2) << run.out;
    EXPECT_FALSE(Contains(run.out, "Verdict:")) << run.out;
    EXPECT_FALSE(Contains(run.out, "Port ")) << run.out;
    for (const std::string& problem : c.problems) EXPECT_TRUE(Contains(run.out, problem)) << run.out;
  }
}

// The dump without one function's block (its title and rows, up to the next blank line).
std::string WithoutFunction(const std::string& dump, const std::string& title) {
  const size_t start = dump.find(title);
  EXPECT_NE(start, std::string::npos) << title;
  const size_t end = dump.find("\n\n", start);
  return dump.substr(0, start) + (end == std::string::npos ? "" : dump.substr(end + 2));
}

// "Not affected" only from positive evidence. Inputs that show no PCI function, or a 6 Series
// function without the SMBus controller the check reads, could not be checked, and say what is
// missing; the dumps of other chipsets stay "not affected".
TEST(CheckTool, FailsClosedWithoutEvidence) {
  CORVANA_REQUIRE_CORPUS(kCorpusPci);
  const std::string noDevice = "the input shows no PCI device at all, so nothing tells which chipset this is";
  const std::string affected = ReadFile(kProfiles / "affected-disk-port3.txt");  // LPC controller 8086:1c44
  const TempTree folder(fs::temp_directory_path() / "corvana-check-test-fail-closed");
  fs::create_directories(folder.path() / "empty-tree");
  std::ofstream(folder.path() / "empty.txt", std::ios::binary).flush();
  const TempTree noSmbus = MakeSysfsTree(kProfiles / "affected-disk-port3.txt", "no-smbus", 256, -1, 0xFB);
  const TempTree amd = MakeSysfsTree(kCorpusPci / "other-amd-a75-desktop.txt", "amd", 256);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string input;  // standard input
    int exitCode;
    std::vector<std::string> says;  // on standard output
  };
  const Case cases[] = {
      {"empty standard input", {"--lspci", "-"}, "", 2, {"Could not check: " + noDevice}},
      {"empty file", {"--lspci", (folder.path() / "empty.txt").string()}, "", 2, {"Could not check: " + noDevice}},
      {"comments only", {"--lspci", "-"}, "# lspci -xxx printed nothing\n#\n", 2, {"Could not check: " + noDevice}},
      {"empty sysfs tree",
       {"--sysfs", (folder.path() / "empty-tree").string()},
       "",
       2,
       {"Could not check: " + noDevice}},
      {"laptop dump: 00:1f.2 alone, 64 bytes",
       {"--lspci", (kCorpusPci / "mobile-6series-sata-only-64b.txt").string()},
       "",
       2,
       {"Could not check: 00:1f.2 (8086:1c01) is a function of an Intel 6 Series PCH, but the dump has no device "
        "00:1f.3; the dump has no device 00:1f.0; the dump holds no bytes at offset 0x90 of 00:1f.2",
        "sudo lspci -xxx"}},
      {"affected dump without 00:1f.3",
       {"--lspci", "-"},
       WithoutFunction(affected, "00:1f.3 "),
       2,
       {"Could not check: 00:1f.0 (8086:1c44) is a function of an Intel 6 Series PCH, but the dump has no device "
        "00:1f.3\n"}},
      {"affected tree without 00:1f.3",
       {"--sysfs", noSmbus.string()},
       "",
       2,
       {"Could not check: 00:1f.0 (8086:1c44) is a function of an Intel 6 Series PCH, but no device 00:1f.3 in "}},
      {"AMD tree",
       {"--sysfs", amd.string()},
       "",
       0,
       {"Chipset: no device 00:1f.3 in ",
        "; none of the 4 functions shown on bus 0 is of an Intel 6 Series PCH (not "
        "an Intel 6 Series PCH)\nNothing to do: not an affected chipset.\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun run = RunTool(c.args, c.input);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
    for (const std::string& part : c.says) EXPECT_TRUE(Contains(run.out, part)) << run.out;
    EXPECT_EQ(Contains(run.out, "Nothing to do"), c.exitCode == 0) << run.out;
    EXPECT_FALSE(Contains(run.out, "Verdict:")) << run.out;
  }
  // The dumps of other chipsets stay "not affected" (EveryCorpusDumpNeedsNoCheck gives their lines).
  for (const char* file : {"other-amd-a75-desktop.txt", "other-h55-desktop.txt", "other-h77-desktop.txt",
                           "other-hm55-laptop.txt", "other-ich9m-laptop.txt"}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(RunTool({"--lspci", (kCorpusPci / file).string()}).exitCode, 0);
  }
}

// A dump larger than any real one is refused, from a file and from standard input alike, before
// it is read to its end.
TEST(CheckTool, InputLargerThanAnyDumpIsRefused) {
  const std::string message = ": more than 16 MiB, larger than any lspci dump: give the output of lspci -xxx\n";
  const ToolRun zero = RunTool({"--lspci", "/dev/zero"});
  EXPECT_EQ(zero.exitCode, 64);
  EXPECT_EQ(zero.out, "");
  EXPECT_EQ(zero.err, "corvana-check: /dev/zero" + message);
  // Standard input is asked for one byte past the bound, and refused when it gives it.
  size_t asked = 0;
  const CheckRun endless = RunCheckTool(
      {"--lspci", "-", "--json"},
      [&asked](size_t maxBytes) {
        asked = maxBytes;
        return std::optional<std::string>(std::string(maxBytes, '#'));
      },
      kNoMachine);
  EXPECT_EQ(asked, kMaxDumpBytes + 1);
  EXPECT_EQ(endless.exitCode, 64);
  EXPECT_EQ(endless.out, "");
  EXPECT_EQ(endless.err, "corvana-check: -" + message);
  // A comment of exactly the bound is still read as a dump (one of comments only).
  EXPECT_EQ(RunTool({"--lspci", "-"}, std::string(kMaxDumpBytes, '#')).exitCode, 2);
}

TEST(CheckTool, JsonShape) {
  // The ports-1-4 profile (a Z68: ports 1-2 SATA 3.0 at 6 Gb/s, 3-6 SATA 2.0 at 3 Gb/s), whose status,
  // revision, ports and verdict its table row gives.
  const ExpectedProfile& expected = ExpectedProfileOf("affected-ports-1-4.txt");
  std::string ports;
  for (int port = 1; port <= 6; ++port) {
    const bool sata3 = port <= 2;
    ports += std::string(port > 1 ? ", " : "") + "{\"port\": " + std::to_string(port) + ", \"kind\": \"SATA " +
             (sata3 ? "3.0" : "2.0") + "\", \"device\": " + (expected.PortSet().count(port) ? "true" : "false") +
             ", \"affected\": " + (sata3 ? "false" : "true") + ", \"speedGbps\": " + (sata3 ? "6" : "3") +
             ", \"inModel\": true, \"drive\": null, \"linkSpeed\": null, \"driveMaxSpeed\": null, \"crcErrors\": "
             "null, \"speedDowns\": null, \"defectSigns\": [], \"smart\": null}";
  }
  const ToolRun affected = RunTool({"--json", "--lspci", (kProfiles / expected.file).string()});
  EXPECT_EQ(affected.exitCode, expected.exitCode);
  EXPECT_EQ(affected.out,
            "{\"format\": \"corvana-check\", \"version\": 1, \"programVersion\": \"" CORVANA_PROJECT_VERSION
            "\", \"host\": null, \"time\": null, \"source\": \"lspci dump " +
                (kProfiles / expected.file).string() + "\", \"status\": \"" + expected.status +
                "\", \"exitCode\": " + std::to_string(expected.exitCode) +
                ", \"chipset\": {\"vendor\": \"8086\", \"device\": "
                "\"1c22\", \"sixSeries\": true, \"revision\": " +
                std::to_string(expected.revision) +
                ", \"affectedRevision\": true, \"stepping\": null, "
                "\"lpcDevice\": \"1c44\", \"model\": \"Z68\", \"modelName\": \"Z68 Express Chipset LPC Controller\", "
                "\"sataPorts\": 6, \"sata6GbpsPorts\": 2}, \"ports\": [" +
                ports + "], \"driveNotes\": [], \"verdict\": \"" + expected.verdict +
                "\", \"note\": null, "
                "\"advice\": \"move the device on port 4 to the free unaffected port 2\", \"problem\": null}\n");

  // A dump without the port words, from standard input; a quote in the problem is escaped.
  const std::string dump =
      "00:1f.0 ISA bridge\n00: 86 80 44 1c 07 00 b0 02 02 00 01 06 00 00 00 00\n"
      "00:1f.3 SMBus\n00: 86 80 22 1c 07 00 b0 02 02 00 05 0c 00 00 00 00\n";
  // The host and the time come from the run's context.
  const CheckRun unchecked =
      RunCheckTool({"--lspci", "-", "--json"}, InputOf(dump), kNoMachine, {"pc-7", "2026-12-16T09:30:00Z", {}});
  EXPECT_EQ(unchecked.exitCode, 2);
  EXPECT_EQ(unchecked.out,
            "{\"format\": \"corvana-check\", \"version\": 1, \"programVersion\": \"" CORVANA_PROJECT_VERSION
            "\", \"host\": \"pc-7\", \"time\": \"2026-12-16T09:30:00Z\", \"source\": \"lspci dump -\", \"status\": "
            "\"could-not-check\", \"exitCode\": 2, \"chipset\": {\"vendor\": \"8086\", \"device\": \"1c22\", "
            "\"sixSeries\": true, \"revision\": 2, \"affectedRevision\": true, \"stepping\": null, \"lpcDevice\": "
            "\"1c44\", \"model\": \"Z68\", \"modelName\": \"Z68 Express Chipset LPC Controller\", \"sataPorts\": 6, "
            "\"sata6GbpsPorts\": 2}, \"ports\": [], \"driveNotes\": [], \"verdict\": null, \"note\": null, "
            "\"advice\": null, "
            "\"problem\": \"the dump has no device 00:1f.2\"}\n");
  const TempTree quoted(fs::temp_directory_path() / "corvana-check-test-\"quoted\"");
  fs::create_directories(quoted.path());
  const ToolRun escaped = RunTool({"--json", "--sysfs", quoted.string()});
  EXPECT_EQ(escaped.exitCode, 2);  // an empty tree shows no chipset
  std::string escapedPath;
  for (const char c : quoted.string()) escapedPath += c == '"' ? std::string("\\\"") : std::string(1, c);
  EXPECT_TRUE(Contains(escaped.out, "\"source\": \"" + escapedPath + "\", \"status\": \"could-not-check\""))
      << escaped.out;
}

TEST(CheckTool, MalformedDumpsNameTheLine) {
  const std::pair<std::string, std::string> cases[] = {
      {"# header\n00:1f.3 SMBus\n00: 86 80 zz 1c 07 00 b0 02 02 00 05 0c 00 00 00 00\n", "-:3: "},
      {"00: 86 80 22 1c 07 00 b0 02 02 00 05 0c 00 00 00 00\n", "-:1: data row outside a device block"},
      {"00:1f.3 SMBus\n00: 86 80 22 1c\n", "-:2: expected 16 bytes in the row, found 4"},
      {"00:1f.3 SMBus\n00:1f.3 SMBus\n", "-:2: function 00:1f.3 appears twice"},
  };
  for (const auto& [text, error] : cases) ExpectDumpRefused(text, error);
  const ToolRun missing = RunTool({"--lspci", "/no/such/dump.txt"});
  EXPECT_EQ(missing.exitCode, 64);
  EXPECT_EQ(missing.err, "corvana-check: cannot read /no/such/dump.txt\n");
  const ToolRun noTree = RunTool({"--sysfs", "/no/such/tree"});
  EXPECT_EQ(noTree.exitCode, 64);
  EXPECT_EQ(noTree.err, "corvana-check: no such folder: /no/such/tree\n");
}

TEST(CheckTool, OptionsAndExitCodes) {
  const std::pair<std::vector<std::string>, std::string> bad[] = {
      {{"--bogus"}, "unknown argument: --bogus"},
      {{"--lspci"}, "--lspci needs a value"},
      {{"--json", "--sysfs"}, "--sysfs needs a value"},
      {{"--sysfs", "/sys", "--lspci", "-"}, "give only one of --sysfs and --lspci"},
      {{"extra"}, "unknown argument: extra"},
      {{"--prometheus", "--json"}, "give only one of --json and --prometheus"},
  };
  for (const auto& [args, error] : bad) {
    SCOPED_TRACE(error);
    const ToolRun run = RunTool(args);
    EXPECT_EQ(run.exitCode, 64);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("corvana-check: " + error + "\nUsage: corvana-check", 0), 0u) << run.err;
  }
  const ToolRun help = RunTool({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  for (const char* line :
       {"  0   nothing to do", "  1   a warning verdict", "  2   could not check", "  64  usage", "it changes nothing"})
    EXPECT_TRUE(Contains(help.out, line)) << help.out;
  EXPECT_FALSE(Contains(help.out, "service")) << help.out;

  // This machine's own source unreachable (no driver): could not check, nothing on stdout.
  const ToolRun noDriver = RunTool({});
  EXPECT_EQ(noDriver.exitCode, 2);
  EXPECT_EQ(noDriver.out, "");
  EXPECT_EQ(noDriver.err, "corvana-check: no driver\n");
  // With --json, the same as the one object a script reads, the reason in "problem"; standard
  // error says it as before.
  const ToolRun noDriverJson = RunTool({"--json"});
  EXPECT_EQ(noDriverJson.exitCode, 2);
  EXPECT_EQ(noDriverJson.out,
            "{\"format\": \"corvana-check\", \"version\": 1, \"programVersion\": \"" CORVANA_PROJECT_VERSION
            "\", \"host\": null, \"time\": null, \"source\": \"test machine\", \"status\": "
            "\"could-not-check\", \"exitCode\": 2, \"chipset\": {\"vendor\": null, \"device\": null, "
            "\"sixSeries\": null, \"revision\": null, \"affectedRevision\": null, \"stepping\": null, "
            "\"lpcDevice\": null, \"model\": null, \"modelName\": null, \"sataPorts\": null, "
            "\"sata6GbpsPorts\": null}, \"ports\": [], \"driveNotes\": [], \"verdict\": null, \"note\": null, "
            "\"advice\": null, "
            "\"problem\": \"no driver\"}\n");
  EXPECT_EQ(noDriverJson.err, "corvana-check: no driver\n");
  // Several lines of reasons become one problem; a source that says nothing still gives one.
  const auto unreadable = [](const char* said) {
    const MachineSource source{"this machine", [said](std::string& told) -> std::optional<RegisterReader> {
                                 told += said;
                                 return std::nullopt;
                               }};
    const CheckRun run = RunCheckTool({"--json"}, InputOf(""), source);
    EXPECT_EQ(run.exitCode, 2);
    return run.out;
  };
  EXPECT_TRUE(Contains(unreadable("Driver can't Load !\ndriver file: C:\\x\\Vornak.sys\n"),
                       "\"problem\": \"Driver can't Load !; driver file: C:\\\\x\\\\Vornak.sys\"}"));
  EXPECT_TRUE(Contains(unreadable(""), "\"problem\": \"this machine's registers cannot be read\"}"));
}

// --version prints the project's version alone, on both platforms, whatever else is asked for;
// its help names it.
TEST(CheckTool, VersionOnEveryPlatform) {
  const std::string expected = std::string("corvana-check ") + CORVANA_PROJECT_VERSION + "\n";
  for (const Platform platform : {Platform::Linux, Platform::Windows}) {
    const MachineSource machine{"test machine", kNoMachine.open, platform};
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--version"}, {"--json", "--version"}, {"--version", "--lspci", "/nonexistent/dump.txt"}}) {
      SCOPED_TRACE(args.front() + " ... (" + std::to_string(args.size()) + " arguments)");
      const CheckRun run = RunCheckTool(args, InputOf(""), machine);
      EXPECT_EQ(run.exitCode, 0);
      EXPECT_EQ(run.out, expected);
      EXPECT_EQ(run.err, "");
    }
    EXPECT_TRUE(Contains(RunCheckTool({"--help"}, InputOf(""), machine).out, "  --version "));
  }
  // An unknown argument beside it is still a usage error.
  EXPECT_EQ(RunTool({"--version", "--bogus"}).exitCode, 64);
}

// Windows has no kernel PCI files: --sysfs is not offered there, and its help says so.
TEST(CheckTool, WindowsOffersNoSysfs) {
  const MachineSource windows{"test machine", kNoMachine.open, Platform::Windows};
  const fs::path tree = fs::temp_directory_path();  // a folder that exists: refused all the same
  const CheckRun sysfs = RunCheckTool({"--sysfs", tree.string()}, InputOf(""), windows);
  EXPECT_EQ(sysfs.exitCode, 64);
  EXPECT_EQ(sysfs.out, "");
  EXPECT_EQ(sysfs.err.rfind("corvana-check: --sysfs reads the PCI files of Linux; on Windows give --lspci FILE or no "
                            "source\nUsage: corvana-check [--lspci FILE] [--json | --prometheus]\n",
                            0),
            0u)
      << sysfs.err;

  const CheckRun helpRun = RunCheckTool({"--help"}, InputOf(""), windows);
  EXPECT_EQ(helpRun.exitCode, 0);
  const std::string& help = helpRun.out;
  EXPECT_FALSE(Contains(help, "sysfs")) << help;
  EXPECT_FALSE(Contains(help, "root")) << help;
  // It says what it leaves behind on Windows: the driver's service, started and left running.
  for (const char* line :
       {"  --lspci FILE", "Run as administrator", "  0   nothing to do", "  1   a warning verdict",
        "  2   could not check: no administrator rights", "  64  usage", "installs\nand starts the driver's service",
        "leaves it running", "never changes the scanner's autostart value"})
    EXPECT_TRUE(Contains(help, line)) << help;

  // Dumps read the same on both.
  const ExpectedProfile& port3 = ExpectedProfileOf("affected-disk-port3.txt");
  const CheckRun dump = RunCheckTool({"--lspci", (kProfiles / port3.file).string()}, InputOf(""), windows);
  EXPECT_EQ(dump.exitCode, port3.exitCode);
  EXPECT_TRUE(Contains(dump.out, PortLines(port3.PortSet()) + "Verdict: " + port3.verdict + "\n")) << dump.out;
}

// A dump with the first row of 00:1f.0 changed: its device id (bytes 2-3) and revision (byte 8).
std::string WithLpcController(const std::string& dump, uint16_t device, uint8_t revision) {
  const size_t title = dump.find("00:1f.0 ");
  const size_t row = dump.find("\n00: ", title);
  EXPECT_NE(title, std::string::npos);
  EXPECT_NE(row, std::string::npos);
  std::string changed = dump;
  char bytes[40];
  std::snprintf(bytes, sizeof bytes, "%02x %02x", device & 0xFFu, device >> 8u);
  changed.replace(row + 11, 5, bytes);
  std::snprintf(bytes, sizeof bytes, "%02x", revision);
  changed.replace(row + 29, 2, bytes);
  return changed;
}

// A dump with byte 0x93 of a function's row 0x90 changed: the port-present bits of a SATA
// controller (`title` "00:1f.2 " or "00:1f.5 ").
std::string WithPortByte(const std::string& dump, const std::string& title, uint8_t value) {
  const size_t row = dump.find("\n90: ", dump.find(title));
  EXPECT_NE(row, std::string::npos);
  std::string changed = dump;
  char byte[4];
  std::snprintf(byte, sizeof byte, "%02x", value);
  changed.replace(row + 1 + 13, 2, byte);  // "90: " then three characters a byte: 0x93 is the fourth
  return changed;
}

// The model the LPC controller names, in the report and the JSON, on real chipset bytes whose LPC
// id and revision are changed: its ports' labels and the advice follow it. h61-desktop-a at
// revision 04: W2 0x02, a device on port 6 only, ports 1 and 2 free.
TEST(CheckTool, ModelOfTheLpcController) {
  CORVANA_REQUIRE_CORPUS(kCorpusPci);
  const std::string h61a = ReadFile(kCorpusPci / "h61-desktop-a.txt");
  const std::string toPorts12 = "Advice: move the device on port 6 to one of the free unaffected ports 1 and 2";
  struct Case {
    uint16_t device;
    const char* modelLine;
    const char* json;  // the model's fields of the JSON's chipset object
    PortLabels labels;
    std::string advice;
  };
  const Case cases[] = {
      {0x1C5C, "Model: H61 Express Chipset, LPC controller 8086:1c5c; 4 SATA ports (1, 2, 5, 6), none at 6 Gb/s",
       R"("lpcDevice": "1c5c", "model": "H61", "modelName": "H61 Express Chipset LPC Controller", "sataPorts": 4, )"
       R"("sata6GbpsPorts": 0})",
       kH61Labels, toPorts12 + " (ports 1 and 2 run at 3 Gb/s on the H61, but are not affected).\n"},
      {0x1C56, "Model: C206 Chipset, LPC controller 8086:1c56; 6 SATA ports, 2 of them at 6 Gb/s (ports 1 and 2)",
       R"("model": "C206", "modelName": "C206 Chipset LPC Controller", "sataPorts": 6, "sata6GbpsPorts": 2})",
       kSixPortLabels, toPorts12 + ".\n"},
      {0x1C4A,
       "Model: H67 Express Chipset, LPC controller 8086:1c4a; 6 SATA ports, 2 of them at 6 Gb/s (ports 1 and 2)",
       R"("model": "H67", "modelName": "H67 Express Chipset LPC Controller", "sataPorts": 6, "sata6GbpsPorts": 2})",
       kSixPortLabels, toPorts12 + ".\n"},
      {0x1C50, "Model: B65 Express Chipset, LPC controller 8086:1c50; 6 SATA ports, 1 of them at 6 Gb/s (port 1)",
       R"("model": "B65", "modelName": "B65 Express Chipset LPC Controller", "sataPorts": 6, "sata6GbpsPorts": 1})",
       kB65Labels, toPorts12 + " (port 2 runs at 3 Gb/s on the B65, but is not affected).\n"},
      {0x1C47, "Model: UM67 Express Chipset, LPC controller 8086:1c47\n",
       R"("model": "UM67", "modelName": "UM67 Express Chipset LPC Controller", "sataPorts": null, )"
       R"("sata6GbpsPorts": null})",
       kUnknownModelLabels, toPorts12 + ".\n"},
      {0x1C42, "Model: not told by the LPC controller 8086:1c42 (6 Series/C200 Series Chipset Family)",
       R"("lpcDevice": "1c42", "model": null, "modelName": "6 Series/C200 Series Chipset Family LPC Controller", )"
       R"("sataPorts": null)",
       kUnknownModelLabels, toPorts12 + ".\n"},
      {0x1E4A, "Model: unknown (LPC controller 8086:1e4a is not one of the 6 Series/C200 family)",
       R"("lpcDevice": "1e4a", "model": null, "modelName": null, "sataPorts": null, "sata6GbpsPorts": null})",
       kUnknownModelLabels, toPorts12 + ".\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.modelLine);
    const std::string dump = WithLpcController(h61a, c.device, 0x04);
    const ToolRun report = RunTool({"--lspci", "-"}, dump);
    ExpectVerdict(report, 1, {6}, kMove, c.labels);
    EXPECT_TRUE(Contains(report.out, "(Intel 6 Series PCH)\n" + std::string(c.modelLine))) << report.out;
    EXPECT_TRUE(Contains(report.out, "\nRevision: 04 (LPC controller 00:1f.0), stepping B2\n")) << report.out;
    EXPECT_TRUE(Contains(report.out, "Verdict: " + std::string(kMove) + "\n" + c.advice)) << report.out;
    EXPECT_FALSE(Contains(report.out, "add-in")) << report.out;
    EXPECT_FALSE(Contains(report.out, "Note:")) << report.out;
    const ToolRun json = RunTool({"--lspci", "-", "--json"}, dump);
    EXPECT_EQ(json.exitCode, 1);
    EXPECT_TRUE(Contains(json.out, R"("revision": 4, "affectedRevision": true, "stepping": "B2", )")) << json.out;
    EXPECT_TRUE(Contains(json.out, c.json)) << json.out;
    const std::string advice = c.advice.substr(8, c.advice.size() - 10);  // past "Advice: ", without ".\n"
    EXPECT_TRUE(Contains(json.out, R"("note": null, "advice": ")" + advice + "\"")) << json.out;
  }

  // An H61 with drives on ports 1 and 2 is fine, although they run at 3 Gb/s. c206: W1 0x81, port 1.
  const std::string h61 = WithLpcController(ReadFile(kCorpusPci / "c206-workstation.txt"), 0x1C5C, 0x02);
  const ToolRun ok = RunTool({"--lspci", "-"}, WithPortByte(h61, "00:1f.2 ", 0x03));
  ExpectVerdict(ok, 0, {1, 2}, kOk, kH61Labels);
  EXPECT_TRUE(Contains(ok.out, "\nRevision: 02 (LPC controller 00:1f.0)\n")) << ok.out;
  EXPECT_FALSE(Contains(ok.out, "Note:")) << ok.out;
  EXPECT_FALSE(Contains(ok.out, "Advice:")) << ok.out;

  // The advice: free unaffected ports first, an add-in controller only for what does not fit there.
  // W1 byte 0x93 of 00:1f.2, bits 0-5 = ports 1-6 (00:1f.5 of c206 shows none).
  const std::pair<uint8_t, std::string> advised[] = {
      {0x11,
       "move the device on port 5 to the free unaffected port 2 (port 2 runs at 3 Gb/s on the H61, but is "
       "not affected)"},
      {0x31,
       "move one of the devices on ports 5 and 6 to the free unaffected port 2 (port 2 runs at 3 Gb/s on "
       "the H61, but is not affected), and connect the other one to an add-in SATA controller"},
      {0x33,
       "the unaffected ports 1 and 2 are taken: connect the devices on ports 5 and 6 to an add-in SATA "
       "controller"},
      {0x00,
       "no device shows on the chipset's SATA ports, so there is nothing to move; connect drives to the "
       "unaffected ports 1 and 2 first (ports 1 and 2 run at 3 Gb/s on the H61, but are not affected)"},
  };
  for (const auto& [byte, advice] : advised) {
    SCOPED_TRACE(advice);
    const ToolRun run = RunTool({"--lspci", "-"}, WithPortByte(h61, "00:1f.2 ", byte));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(Contains(run.out, "\nAdvice: " + advice + ".\n")) << run.out;
  }

  // A device where the H61 has no port: seen, labelled as such and noted; ports 1-2 are free.
  const ToolRun port3 = RunTool({"--lspci", "-"}, WithPortByte(h61, "00:1f.2 ", 0x04));
  ExpectVerdict(port3, 1, {3}, kMove, kH61Labels);
  EXPECT_TRUE(Contains(port3.out, "Port 3 (affected, not a port of the H61): device present\n")) << port3.out;
  EXPECT_TRUE(Contains(port3.out,
                       "\nNote: the chipset shows a device on port 3, which the H61 is not known to have; "
                       "it is reported as seen.\n"))
      << port3.out;
  const ToolRun port3Json = RunTool({"--lspci", "-", "--json"}, WithPortByte(h61, "00:1f.2 ", 0x04));
  EXPECT_TRUE(Contains(port3Json.out, R"({"port": 3, "kind": "SATA 2.0", "device": true, "affected": true, )"
                                      R"("speedGbps": null, "inModel": false, )"))
      << port3Json.out;
}

// Names come from the pci.ids list the run was given before the built table.
TEST(CheckTool, ModelNamedByTheListOfTheRun) {
  const std::string dump = ReadFile(kProfiles / "affected-ports-1-4.txt");  // 8086:1c44
  const RunContext context{"pc", "2026-12-16T09:30:00Z",
                           "8086  Intel Corporation\n\t1c44  Z68 Chipset LPC Controller\n"};
  const CheckRun run = RunCheckTool({"--lspci", "-"}, InputOf(dump), kNoMachine, context);
  EXPECT_TRUE(Contains(run.out, "\nModel: Z68 Chipset, LPC controller 8086:1c44; 6 SATA ports")) << run.out;
  // A name that is not the list's way of naming a model names none.
  const RunContext odd{"pc", "", "8086  Intel Corporation\n\t1c44  Cougar Point LPC bridge\n"};
  EXPECT_TRUE(Contains(RunCheckTool({"--lspci", "-"}, InputOf(dump), kNoMachine, odd).out,
                       "\nModel: not told by the LPC controller 8086:1c44 (Cougar Point LPC bridge)\n"))
      << run.out;
}

// Text as Windows tools save it. UTF-16 LE with a mark is what PowerShell 5.1's ">" writes.
std::string Utf16(const std::string& ascii, bool bigEndian, bool mark = true) {
  std::string bytes = mark ? (bigEndian ? "\xFE\xFF" : "\xFF\xFE") : "";
  for (const char c : ascii) bytes += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
  return bytes;
}

TEST(CheckTool, DumpsSavedAsUnicodeTextReadAsThePlainFile) {
  CORVANA_REQUIRE_CORPUS(kCorpusPci);
  // h61-desktop-b at revision 04 with Windows line ends: ports 2, 5, 6, a warning.
  std::string plain;
  for (const char c : WithLpcController(ReadFile(kCorpusPci / "h61-desktop-b.txt"), 0x1C5C, 0x04))
    plain += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const ToolRun expected = RunTool({"--lspci", "-"}, plain);
  ASSERT_EQ(expected.exitCode, 1) << expected.out << expected.err;
  const ToolRun expectedJson = RunTool({"--json", "--lspci", "-"}, plain);

  const std::pair<const char*, std::string> encodings[] = {
      {"utf-8 with a mark", "\xEF\xBB\xBF" + plain},
      {"utf-16 le with a mark", Utf16(plain, false)},
      {"utf-16 be with a mark", Utf16(plain, true)},
  };
  for (const auto& [name, bytes] : encodings) {
    SCOPED_TRACE(name);
    const ToolRun run = RunTool({"--lspci", "-"}, bytes);
    EXPECT_EQ(run.exitCode, expected.exitCode) << run.err;
    EXPECT_EQ(run.out, expected.out);
    EXPECT_EQ(RunTool({"--json", "--lspci", "-"}, bytes).out, expectedJson.out);
    // The same from a file.
    const TempTree folder(fs::temp_directory_path() / "corvana-check-test-encodings");
    fs::create_directories(folder.path());
    std::ofstream(folder.path() / "dump.txt", std::ios::binary) << bytes;
    const ToolRun file = RunTool({"--lspci", (folder.path() / "dump.txt").string()});
    EXPECT_EQ(file.exitCode, expected.exitCode) << file.err;
    EXPECT_EQ(file.out.substr(file.out.find('\n')), expected.out.substr(expected.out.find('\n')));
  }
}

TEST(CheckTool, OtherEncodingsStayRefusedWithTheLine) {
  const std::string dump = "00:1f.3 SMBus\n00: 86 80 22 1c 07 00 b0 02 02 00 05 0c 00 00 00 00\n";
  const std::pair<std::string, std::string> cases[] = {
      // Without a mark, UTF-16 is no dump; nor is UTF-8 with a mark that is not a dump.
      {Utf16(dump, false, false), "-:1: "},
      {"\xEF\xBB\xBFnot a dump\n", "-:1: "},
      // A mark, then text cut in the middle of a character or with half a surrogate pair.
      {Utf16(dump, false).substr(0, Utf16(dump, false).size() - 1),
       "-:2: the UTF-16 text ends in the middle of a "
       "character"},
      {Utf16("00:1f.3 SMBus\n", true) + std::string("\xD8\x00\x00\x41", 4),
       "-:2: the UTF-16 text has an unpaired "
       "surrogate"},
      {Utf16("x\n\n", false) + std::string("\x00\xDC", 2), "-:3: the UTF-16 text has an unpaired surrogate"},
      // UTF-16 decoded, then refused by the reader at the line at fault.
      {Utf16("00:1f.3 SMBus\n00: 86 80 zz\n", false), "-:2: "},
  };
  for (const auto& [bytes, error] : cases) ExpectDumpRefused(bytes, error);
  // A character outside ASCII in a comment of a UTF-16 dump is decoded, not refused.
  const ToolRun comment =
      RunTool({"--lspci", "-"}, std::string("\xFF\xFE#\0 \0\xFC\0\n\0", 10) + Utf16(dump, false).substr(2));
  EXPECT_EQ(comment.exitCode, 2) << comment.err;  // 00:1f.3 only: the revision's function is missing
}

}  // namespace
