// The drives on our ports from the saved machines under tests/cli/drives/machines (made by
// make_machines.py), against the ports, names and counts each machine was made with; the port
// numbering and the signs rule as tables.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>

#include <unistd.h>

#include "AtaSysfs.h"
#include "CheckTool.h"
#include "DefectSigns.h"
#include "DriveReport.h"
#include "DriveSurvey.h"
#include "SysfsSource.h"

namespace {

namespace fs = std::filesystem;

// Each machine folder holds a sys tree standing for /sys; SavedOf also looks in a smartctl folder
// beside it.
const fs::path kMachines = CORVANA_DRIVE_MACHINES_DIR;

// The expected ports count from 0 here, so {2, true, 5, 0, 5} is the sixth port. DefectSignsOf and
// the Expected tables below count from 1.
TEST(AtaPorts, ChipsetPortNumbering) {
  struct Case {
    int function;
    bool ahci;
    // In AHCI mode the position is the port itself. In IDE mode it is the channel (0 primary, 1
    // secondary), and the device number tells master (0) from slave (1).
    int position, deviceNumber;
    std::optional<int> port;
  };
  // In IDE mode function 2 gives position + 2 * device, so the secondary slave is 1 + 2 * 1 = 3.
  // Function 5 gives 4 + position and takes masters only. Other functions, negative positions and
  // positions past the end must give no port rather than a wrong one.
  const Case cases[] = {
      {2, true, 0, 0, 0},
      {2, true, 2, 0, 2},
      {2, true, 5, 0, 5},
      {2, true, 6, 0, std::nullopt},  // past the six ports
      {2, true, 1, 1, std::nullopt},  // AHCI has no slaves
      {5, true, 0, 0, std::nullopt},  // 00:1f.5 is there in IDE mode only
      {2, false, 0, 0, 0},            // primary master
      {2, false, 0, 1, 2},            // primary slave
      {2, false, 1, 0, 1},            // secondary master
      {2, false, 1, 1, 3},            // secondary slave
      {2, false, 2, 0, std::nullopt},
      {5, false, 0, 0, 4},
      {5, false, 1, 0, 5},
      {5, false, 0, 1, std::nullopt},
      {0, false, 0, 0, std::nullopt},
      {2, true, -1, 0, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ChipsetPortOf(c.function, c.ahci, c.position, c.deviceNumber), c.port)
        << "00:1f." << c.function << (c.ahci ? " AHCI" : " IDE") << " position " << c.position << " device "
        << c.deviceNumber;
}

// Ports count from 1 here. Ports 1 and 2 must give no signs however bad their counts are, as the
// rows with 500 CRC errors show.
TEST(DefectSigns, OnTheSata2PortsOnly) {
  using Signs = std::vector<std::string>;
  struct Case {
    int port;
    // In order: CRC errors, the link's speed now, the drive's top speed, kernel speed-downs. An
    // empty field means unknown, which must never be taken for a sign.
    LinkCounts counts;
    Signs signs;
  };
  // A link is slow only when it runs below both the port's 3.0 Gb/s and the drive's own top. With
  // a 6.0 drive the bar is 3.0, so 1.5 is a sign and 3.0 is not; with a 1.5 drive the bar is 1.5
  // and there is none. The vectors are compared whole, so the order of the signs counts too: CRC
  // errors, slow link, speed-downs.
  const Case cases[] = {
      {3, {0, kSata2Speed, kSata3Speed, 0}, {}},
      {3, {1, kSata2Speed, kSata3Speed, 0}, {kSignCrcErrors}},
      {1, {500, kSata1Speed, kSata3Speed, 4}, {}},  // a SATA 3.0 port: not this defect
      {2, {500, kSata1Speed, kSata3Speed, 4}, {}},
      {6, {0, kSata1Speed, kSata3Speed, 0}, {kSignSlowLink}},  // below the port's 3.0
      {6, {0, kSata1Speed, kSata2Speed, 0}, {kSignSlowLink}},  // below both
      {6, {0, kSata1Speed, kSata1Speed, 0}, {}},               // a 1.5 Gb/s drive at its top speed
      {6, {0, kSata2Speed, kSata3Speed, 0}, {}},               // the port's top speed
      {6, {0, kSata1Speed, std::nullopt, 0}, {}},              // the drive's top speed unknown
      {6, {0, std::nullopt, kSata3Speed, 0}, {}},              // the link is down
      {4, {std::nullopt, std::nullopt, std::nullopt, 3}, {kSignSpeedDowns}},
      {5, {std::nullopt, std::nullopt, std::nullopt, std::nullopt}, {}},  // nothing known: no sign
      {5, {9, kSata1Speed, kSata3Speed, 2}, {kSignCrcErrors, kSignSlowLink, kSignSpeedDowns}},
  };
  for (const Case& c : cases) EXPECT_EQ(DefectSignsOf(c.port, c.counts), c.signs) << "port " << c.port;
}

// What each saved machine was made with (make_machines.py).
struct Expected {
  // From 1 to 6, as printed on the report; ExpectDrives subtracts 1 to index the survey, so 0 or 7
  // would reach outside its ports.
  int port;
  std::string device;
  DriveKind kind;
  std::string model, serial;
  std::optional<uint64_t> capacityBytes;
  // The speed the link runs at now, then the highest the drive supports.
  std::optional<SataSpeed> link, top;
  // Empty means the count could not be learned, which differs from a count of 0.
  std::optional<uint64_t> crc, speedDowns;
  // Empty when the smartctl source gave no output at all; Asleep and NoData are for answers that
  // came but held no readings.
  std::optional<SmartState> smart;
  std::vector<std::string> signs;
};

// Checks both ways: each expected port must hold exactly the drive described, and each port not
// listed must be empty, so a drive put on the wrong port fails twice. A failed ASSERT leaves only
// this helper; the calling test goes on.
void ExpectDrives(const DriveSurvey& survey, const std::vector<Expected>& expected) {
  std::set<int> ports;
  for (const Expected& e : expected) {
    // Puts the port into each failure message of this round, since the checks below do not name it
    // themselves.
    SCOPED_TRACE("port " + std::to_string(e.port));
    ports.insert(e.port);
    // Must stand before the dereference on the next line: an empty port ends the helper here
    // instead of reading a missing drive.
    ASSERT_TRUE(survey.ports[e.port - 1]);
    const PortDrive& drive = *survey.ports[e.port - 1];
    EXPECT_EQ(drive.device, e.device);
    EXPECT_EQ(drive.kind, e.kind);
    EXPECT_EQ(drive.model, e.model);
    EXPECT_EQ(drive.serial, e.serial);
    EXPECT_EQ(drive.capacityBytes, e.capacityBytes);
    EXPECT_EQ(drive.linkSpeed, e.link);
    EXPECT_EQ(drive.driveMaxSpeed, e.top);
    // The survey's own reason is printed on a mismatch, as a missing count mostly needs that
    // explanation.
    EXPECT_EQ(drive.crcErrors, e.crc) << drive.smartProblem;
    EXPECT_EQ(drive.speedDowns, e.speedDowns);
    EXPECT_EQ(drive.smart, e.smart);
    EXPECT_EQ(drive.defectSigns, e.signs);
  }
  // All six ports are walked, not just the expected ones, to catch drives that should not be
  // there.
  for (int port = 1; port <= 6; ++port)
    EXPECT_TRUE(ports.count(port) || !survey.ports[port - 1]) << "port " << port << " has a drive";
}

SmartctlSource SavedOf(const std::string& machine) {
  return SavedSmartctlOutputs((kMachines / machine / "smartctl").string());
}

TEST(DriveSurvey, AhciDrivesOnPorts3And5) {
  const DriveSurvey survey = SurveyDrives(kMachines / "ahci-ports-3-5" / "sys", SavedOf("ahci-ports-3-5"), "none");
  // Both links run at 3.0 Gb/s with 6.0 Gb/s drives, which is the ports' top and so no sign; only
  // the 27 CRC errors on port 3 are. The ull suffix matters: 1953525168 * 512 is 1000204886016,
  // past what a 32-bit int holds.
  ExpectDrives(survey, {
                           {3,
                            "/dev/sda",
                            DriveKind::Disk,
                            "WDC WD10EZEX-08WN4A0",
                            "WD-WCC6Y7KP4C2N",
                            1953525168ull * 512,
                            kSata2Speed,
                            kSata3Speed,
                            27,
                            0,
                            SmartState::Read,
                            {kSignCrcErrors}},
                           {5,
                            "/dev/sdb",
                            DriveKind::Disk,
                            "Samsung SSD 860 EVO 500GB",
                            "S3Z2NB0K123456X",
                            976773168ull * 512,
                            kSata2Speed,
                            kSata3Speed,
                            0,
                            0,
                            SmartState::Read,
                            {}},
                       });
  // A smartctl source was given, so the text "none", meant for when there is no source, must not
  // turn up as a note.
  EXPECT_TRUE(survey.notes.empty());
}

TEST(DriveSurvey, AddInControllerProbedFirst) {
  // ata1-ata2 are the add-in controller's: its drive (sda, 500 CRC errors) is on none of our ports.
  const DriveSurvey survey = SurveyDrives(kMachines / "ahci-addin-first" / "sys", SavedOf("ahci-addin-first"), "none");
  // Device letters do not follow port numbers: sda is taken by the add-in controller, so port 1
  // has sdb. Port 1's 3 CRC errors are reported but give no sign, while port 4 shows a 1.5 Gb/s
  // link below the 3.0 it could reach and 2 speed-downs.
  ExpectDrives(survey, {
                           {1,
                            "/dev/sdb",
                            DriveKind::Disk,
                            "CT500MX500SSD1",
                            "1904E1E5A2B7",
                            976773168ull * 512,
                            kSata3Speed,
                            kSata3Speed,
                            3,
                            0,
                            SmartState::Read,
                            {}},
                           {4,
                            "/dev/sdc",
                            DriveKind::Disk,
                            "ST2000VN004-2E4164",
                            "Z52A0F1Q",
                            3907029168ull * 512,
                            kSata1Speed,
                            kSata3Speed,
                            0,
                            2,
                            SmartState::Read,
                            {kSignSlowLink, kSignSpeedDowns}},
                       });
}

// Sorted as text, ata10 would come before ata5 and take port 1. In numeric order ata5 is port 1,
// ata6 port 2 and ata10 port 6, which is where the two drives are expected.
TEST(DriveSurvey, KernelWithoutPortNoAndAnOpticalDrive) {
  // No port_no: the chipset's ata5-ata10 in numeric order (ata10 is port 6, not port 1); no
  // smartctl at all, and none is asked for the optical drive.
  std::mutex lock;
  // Filled from inside the source, which the survey may call from several threads at once; hence
  // the lock.
  std::set<std::string> asked;
  // The source gets the bare kernel name, "sda", while the survey reports "/dev/sda".
  const SmartctlSource recording = [&](const std::string& device) {
    const std::lock_guard<std::mutex> hold(lock);
    asked.insert(device);
    // No output and no exit status: the third field is the reason, which must come back as the
    // drive's smartProblem.
    return SmartctlAnswer{std::nullopt, std::nullopt, "no output for " + device};
  };
  const DriveSurvey survey = SurveyDrives(kMachines / "old-kernel-optical" / "sys", recording, "none");
  // Without smartctl the names, capacity, link speeds and speed-downs are still known, as they
  // come from the sys tree; only the CRC count and the SMART state stay empty. The disk has
  // 4096-byte sectors, so 976754646 of them make about 4.0 TB.
  ExpectDrives(survey, {
                           {2,
                            "/dev/sda",
                            DriveKind::Disk,
                            "HGST HUS726T4TALN6L4",
                            "V6G0ABCD",
                            976754646ull * 4096,
                            kSata3Speed,
                            kSata3Speed,
                            std::nullopt,
                            0,
                            std::nullopt,
                            {}},
                           {6,
                            "/dev/sr0",
                            DriveKind::Optical,
                            "HL-DT-ST DVDRAM GH24NSD1",
                            "K0JF7HH4412",
                            std::nullopt,
                            kSata1Speed,
                            kSata1Speed,
                            std::nullopt,
                            0,
                            std::nullopt,
                            {}},
                       });
  // The whole set is compared, so asking for sr0 as well would fail here.
  EXPECT_EQ(asked, std::set<std::string>{"sda"});
  EXPECT_EQ(survey.ports[1]->smartProblem, "no output for sda");

  // An empty source stands for having no smartctl. The text given as third argument then becomes
  // the problem of the disk and also a note for the whole survey.
  const DriveSurvey without = SurveyDrives(kMachines / "old-kernel-optical" / "sys", {}, "smartctl is missing");
  EXPECT_EQ(without.ports[1]->smartProblem, "smartctl is missing");
  EXPECT_EQ(without.notes, std::vector<std::string>{"smartctl is missing"});
}

TEST(DriveSurvey, IdeModeMastersSlavesAndSmartctlsAnswers) {
  const DriveSurvey survey = SurveyDrives(kMachines / "ide-mode" / "sys", SavedOf("ide-mode"), "none");
  // The slave of the primary channel is port 3, not port 2, which has no drive here. Ports 3 and 5
  // got no CRC count, so it is empty rather than 0 and gives no sign. Port 4 runs at 1.5 Gb/s, but
  // that is the drive's top, so its 5 CRC errors are the only sign.
  ExpectDrives(survey, {
                           // primary master of 00:1f.2
                           {1,
                            "/dev/sda",
                            DriveKind::Disk,
                            "INTEL SSDSC2BW120A4",
                            "CVDA4123005K1207GN",
                            234441648ull * 512,
                            kSata2Speed,
                            kSata3Speed,
                            0,
                            0,
                            SmartState::Read,
                            {}},
                           // primary slave: asleep, not woken
                           {3,
                            "/dev/sdb",
                            DriveKind::Disk,
                            "WDC WD40EFRX-68N32N0",
                            "WD-WCC7K0NXXXXX",
                            7814037168ull * 512,
                            kSata2Speed,
                            kSata3Speed,
                            std::nullopt,
                            0,
                            SmartState::Asleep,
                            {}},
                           // secondary slave: CRC errors as "Unknown_Attribute", exit status 192
                           {4,
                            "/dev/sdc",
                            DriveKind::Disk,
                            "Maxtor 6V300F0",
                            "V5ABCDEF",
                            586114704ull * 512,
                            kSata1Speed,
                            kSata1Speed,
                            5,
                            0,
                            SmartState::Read,
                            {kSignCrcErrors}},
                           // 00:1f.5's primary master; smartctl could not open it
                           {5,
                            "/dev/sdd",
                            DriveKind::Disk,
                            "SAMSUNG HD103SI",
                            "S1VSJ90S301234",
                            1953525168ull * 512,
                            kSata2Speed,
                            kSata2Speed,
                            std::nullopt,
                            0,
                            SmartState::NoData,
                            {}},
                       });
  // Index 2 is port 3. The sleeping drive needs a reason of its own, so the report can tell it
  // from a failed read.
  EXPECT_EQ(survey.ports[2]->smartProblem, "the drive sleeps and was not woken");
  // Only a part of the text is looked for, so the rest of smartctl's message may differ.
  EXPECT_NE(survey.ports[4]->smartProblem.find("Permission denied"), std::string::npos);
}

TEST(DriveSurvey, AsksAllDrivesAtOnce) {
  // Each answer waits until every drive of the machine has been asked: asked one after the other,
  // the first would wait in vain (and give up after a minute rather than hang the test).
  std::mutex lock;
  std::condition_variable arrived;
  int asked = 0;
  const SmartctlSource meeting = [&](const std::string& device) {
    // A unique_lock, because wait_for has to release the mutex while it waits; otherwise no other
    // call could get in to raise the count.
    std::unique_lock<std::mutex> hold(lock);
    ++asked;
    // Wakes the calls already waiting so that they look at the count again; the fourth call lets
    // all of them through.
    arrived.notify_all();
    // The 4 is the number of drives on the ide-mode machine and must change with it. On a timeout
    // wait_for returns the predicate's value, false, and the answer reads "alone".
    const bool allAsked = arrived.wait_for(hold, std::chrono::minutes(1), [&] { return asked == 4; });
    return SmartctlAnswer{std::nullopt, std::nullopt, allAsked ? "met" : "alone: " + device};
  };
  const DriveSurvey survey = SurveyDrives(kMachines / "ide-mode" / "sys", meeting, "none");
  // The answers travel back as each drive's smartProblem, so "met" on all four ports proves that
  // the calls overlapped.
  for (const int port : {1, 3, 4, 5}) EXPECT_EQ(survey.ports[port - 1]->smartProblem, "met") << "port " << port;
}

// A copy of a saved machine in a folder of its own, removed at the end.
class CopiedMachine : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's folder.
    // What an earlier process with the same id left behind is removed first.
    root_ = fs::temp_directory_path() / ("corvana-copied-machine-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
    // Links must stay links: followed, class/ata_port/ata3 would be copied as a real folder, and
    // Relink could not simply replace it.
    fs::copy(kMachines / "ahci-ports-3-5" / "sys", root_ / "sys",
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }
  void TearDown() override { fs::remove_all(root_); }

  // Points class/ata_port/ata3 (the drive on port 3) at `target`.
  void Relink(const fs::path& target) {
    const fs::path link = root_ / "sys" / "class" / "ata_port" / "ata3";
    // Removes the link itself, not what it leads to. It has to go first, since create_symlink
    // fails on a name that exists.
    fs::remove(link);
    // The target need not exist, and a relative one counts from the folder holding the link,
    // sys/class/ata_port.
    fs::create_symlink(target, link);
  }

  fs::path root_;
};

TEST_F(CopiedMachine, AbsoluteLinksAreTakenIntoTheCopy) {
  // Followed as it stands, this target would lead into the /sys of the machine running the test.
  // The survey has to look for the part after /sys inside the copy instead.
  Relink("/sys/devices/pci0000:00/0000:00:1f.2/ata3/ata_port/ata3");  // as a copy made with cp -L might hold
  const DriveSurvey survey = SurveyDrives(root_ / "sys", {}, "none");
  ASSERT_TRUE(survey.ports[2]);
  EXPECT_EQ(survey.ports[2]->device, "/dev/sda");
}

TEST_F(CopiedMachine, LinksLeadingOutOfTheCopyAreNotFollowed) {
  // The chipset's port folder moved beside the copy, the link leading there: not read.
  fs::create_directories(root_ / "outside" / "0000:00:1f.2");
  // The folder above keeps the chipset's address in its name, so the path still looks like one of
  // our ports; only its place outside the tree tells it apart. That folder has to exist before the
  // rename, which makes no parents.
  fs::rename(root_ / "sys" / "devices" / "pci0000:00" / "0000:00:1f.2" / "ata3",
             root_ / "outside" / "0000:00:1f.2" / "ata3");
  // Three steps up from sys/class/ata_port reach root_, where outside lies beside sys.
  Relink("../../../outside/0000:00:1f.2/ata3/ata_port/ata3");
  // Without this check a mistyped target would also leave port 3 empty, and the test would pass
  // for the wrong reason.
  ASSERT_TRUE(fs::exists(root_ / "sys" / "class" / "ata_port" / "ata3" / "port_no"));  // the link itself works
  const DriveSurvey survey = SurveyDrives(root_ / "sys", {}, "none");
  EXPECT_FALSE(survey.ports[2]);
  EXPECT_TRUE(survey.ports[4]);  // port 5's drive is inside
}

// A missing tree is an answer, not a crash: the survey still ends as done, with six empty ports
// and a single note giving the reason.
TEST(DriveSurvey, TreeWithoutLibataClasses) {
  const DriveSurvey survey = SurveyDrives(kMachines / "no-such-machine", {}, "none");
  EXPECT_TRUE(survey.done);
  for (const auto& port : survey.ports) EXPECT_FALSE(port);
  // An ASSERT, as the next line reads the first note. Exactly one also means that the absent
  // smartctl adds no note of its own here.
  ASSERT_EQ(survey.notes.size(), 1u);
  EXPECT_NE(survey.notes[0].find("the kernel shows no ATA ports"), std::string::npos);
}

// The whole check on a machine whose /sys is the saved one: this machine's source, smartctl as given.
CheckRun RunOnThisMachine(const std::string& machine, SmartctlSource smartctl, const std::vector<std::string>& args) {
  const fs::path sys = kMachines / machine / "sys";
  // The path is captured by value, so the function keeps a valid copy whenever the tool calls it.
  MachineSource source{"this machine", [sys](std::string&) -> std::optional<RegisterReader> {
                         return SysfsReader((sys / "bus" / "pci" / "devices").string());
                       }};
  // The registers above and the drives here must come from the same saved machine, or the report
  // would mix two.
  source.sysRoot = sys.string();
  // An empty source makes the tool report smartctl as not installed.
  source.smartctl = std::move(smartctl);
  return RunCheckTool(
      args, [](size_t) { return std::optional<std::string>(); }, source);
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(DriveSurvey, ThisMachineWithoutSmartctl) {
  const CheckRun run = RunOnThisMachine("ahci-ports-3-5", {}, {});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  // The expected text runs on to "Port 4", so an extra line after the drive's two, such as advice
  // to move it, would fail as well.
  EXPECT_TRUE(Contains(run.out,
                       "Port 3 (affected, 3 Gb/s): device present\n"
                       "  Drive: /dev/sda, disk, WDC WD10EZEX-08WN4A0, serial WD-WCC6Y7KP4C2N, 1.0 TB\n"
                       "  Link: 3.0 Gb/s now, the drive up to 6.0 Gb/s; interface CRC errors: unknown (smartctl is "
                       "not installed; Debian's package smartmontools has it); kernel speed-downs: 0\n"
                       "Port 4"))
      << run.out;
  EXPECT_TRUE(Contains(run.out, "Drives: smartctl is not installed; Debian's package smartmontools has it.\n"))
      << run.out;
  // The saved outputs of this machine hold 27 CRC errors, yet none were asked for. An unknown
  // count must give no sign, and the speed-downs are 0.
  EXPECT_FALSE(Contains(run.out, "Signs of the defect")) << run.out;
}

TEST(DriveSurvey, ThisMachineWithSmartctlAndSavedOutputsInstead) {
  // smartctl of this machine answers that every drive sleeps; --smartctl-json takes its place.
  const SmartctlSource sleeping = [](const std::string&) {
    return SmartctlAnswer{
        "{\"smartctl\": {\"messages\": [{\"string\": \"Device is in STANDBY mode, exit(2)\"}], "
        "\"exit_status\": 2}}",
        2,
        {}};
  };
  const CheckRun asleep = RunOnThisMachine("ahci-ports-3-5", sleeping, {});
  EXPECT_TRUE(Contains(asleep.out, "interface CRC errors: unknown (the drive sleeps and was not woken)")) << asleep.out;
  // The sleeping source is still passed in, so the 27 errors below can only come from the folder
  // named by the option.
  const CheckRun saved = RunOnThisMachine("ahci-ports-3-5", sleeping,
                                          {"--smartctl-json", (kMachines / "ahci-ports-3-5" / "smartctl").string()});
  EXPECT_TRUE(Contains(saved.out,
                       "  Signs of the defect: the drive counted 27 interface CRC errors\n"
                       "  Back up this drive now, then move it to port 1 or 2 or to an add-in SATA controller.\n"))
      << saved.out;
}

TEST(DriveSurvey, OptionsOfTheDrives) {
  const auto run = [](const std::vector<std::string>& args) { return RunOnThisMachine("ahci-ports-3-5", {}, args); };
  // 64 is EX_USAGE of sysexits.h. A folder that does not exist, a missing value and a repeated
  // option are all errors of usage, kept apart from the 1 of a finished check.
  EXPECT_EQ(run({"--smartctl-json", (kMachines / "no-such-folder").string()}).exitCode, 64);
  EXPECT_EQ(run({"--smartctl-json"}).exitCode, 64);
  EXPECT_EQ(run({"--smartctl-json", "a", "--smartctl-json", "b"}).exitCode, 64);
  // The folder given exists, so it is the pairing with --lspci that is refused; the message is
  // checked because the exit code alone would not tell.
  const CheckRun lspci = run({"--lspci", "x.txt", "--smartctl-json", (kMachines / "ahci-ports-3-5").string()});
  EXPECT_EQ(lspci.exitCode, 64);
  EXPECT_TRUE(Contains(lspci.err, "an lspci dump names no drives")) << lspci.err;
  // A PCI-only tree names no drives: the port lines stand alone.
  const CheckRun pciOnly =
      run({"--sysfs", (kMachines / "ahci-ports-3-5" / "sys" / "bus" / "pci" / "devices").string()});
  EXPECT_EQ(pciOnly.exitCode, 1);
  EXPECT_TRUE(Contains(pciOnly.out, "Port 3 (affected, 3 Gb/s): device present\nPort 4")) << pciOnly.out;
  // Not even the line saying that a drive is not listed may appear, since nothing was surveyed.
  EXPECT_FALSE(Contains(pciOnly.out, "Drive")) << pciOnly.out;
}

}  // namespace

namespace {

TEST(DriveReport, LinesOfPortsWithoutAFullAnswer) {
  // The second argument tells whether the system's drives were surveyed. If they were, a port
  // without one gets a line saying so; if not, silence is right, as nothing is known.
  EXPECT_EQ(DriveLines(std::nullopt, true), "  Drive: not among the drives the system lists on this port\n");
  EXPECT_EQ(DriveLines(std::nullopt, false), "");

  // smartctl read the drive but wrote no attribute 199: the count is unknown, not 0.
  const SmartctlSource noAttribute = [](const std::string&) {
    return SmartctlAnswer{"{\"smartctl\": {\"exit_status\": 0}, \"ata_smart_attributes\": {\"table\": []}}", 0, {}};
  };
  const DriveSurvey survey = SurveyDrives(kMachines / "ahci-ports-3-5" / "sys", noAttribute, "none");
  ASSERT_TRUE(survey.ports[2]);
  // The state below is still Read: the drive answered, and just this one count is missing from its
  // table.
  EXPECT_EQ(survey.ports[2]->crcErrors, std::nullopt);
  EXPECT_EQ(survey.ports[2]->smart, SmartState::Read);
  EXPECT_NE(DriveLines(survey.ports[2], true)
                .find("interface CRC errors: unknown (smartctl's output has no attribute 199, the interface CRC "
                      "count)"),
            std::string::npos);
}

TEST(DriveReport, ADriveWithSignsIsToldToBackUpThenMoveToAnUnaffectedPort) {
  // Ports 1-2 are unaffected on every model, the H61's 3 Gb/s ones too.
  const DriveSurvey survey = SurveyDrives(kMachines / "ahci-ports-3-5" / "sys",
                                          SavedSmartctlOutputs(kMachines / "ahci-ports-3-5" / "smartctl"), "none");
  ASSERT_TRUE(survey.ports[2]);
  // Guards the meaning of the test: without a sign on port 3 there would be no advice to look for.
  ASSERT_FALSE(survey.ports[2]->defectSigns.empty());
  const std::string lines = DriveLines(survey.ports[2], true);
  EXPECT_NE(lines.find("  Back up this drive now, then move it to port 1 or 2 or to an add-in SATA controller.\n"),
            std::string::npos)
      << lines;
  ASSERT_TRUE(survey.ports[4]);
  // Port 5 is an affected port too, but its drive shows no signs, so the advice hangs on the signs
  // and not on the port.
  EXPECT_EQ(DriveLines(survey.ports[4], true).find("Back up"), std::string::npos);
}

// Units are powers of 1000: 536870912 bytes are 537 MB, where powers of 1024 would give 512. GB
// and MB are rounded to whole numbers, while TB keeps one decimal, so 1000204886016 bytes read
// "1.0 TB".
TEST(DriveReport, CapacityInDecimalUnits) {
  EXPECT_EQ(CapacityText(500107862016), "500 GB");
  EXPECT_EQ(CapacityText(1000204886016), "1.0 TB");
  EXPECT_EQ(CapacityText(14000519643136), "14.0 TB");
  EXPECT_EQ(CapacityText(120034123776), "120 GB");
  EXPECT_EQ(CapacityText(536870912), "537 MB");
}

}  // namespace
