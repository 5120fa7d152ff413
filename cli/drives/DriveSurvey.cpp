/*
 * Builds the survey in three passes. The sysfs walk gives at most one drive for each port, then
 * the disks that have a block device are put to smartctl all at once, and last each drive is
 * merged with its answer, judged for defect signs and moved into its port's slot. Sysfs values
 * take precedence, and smartctl fills the gaps. Whatever keeps the CRC count unknown is written to
 * smartProblem along the way.
 */
#include "DriveSurvey.h"

#include <future>
#include <utility>

#include "AtaSysfs.h"
#include "DefectSigns.h"
#include "IdentifyData.h"
#include "TextFiles.h"

namespace {

// ATAPI's command set 05h: CD and DVD drives.
constexpr int kPacketTypeOptical = 5;

PortDrive DriveOf(const AtaDriveFacts& facts) {
  PortDrive drive;
  if (!facts.blockDevice.empty()) drive.device = "/dev/" + facts.blockDevice;
  const std::optional<IdentifyFacts> identify =
      facts.identify ? std::optional<IdentifyFacts>(ReadIdentify(*facts.identify)) : std::nullopt;
  // Either clue is enough, so a CD drive whose identify data is missing is still recognised by its
  // "sr" block name. Without the "atapi" class the kind stays Disk.
  if (facts.ataClass == "atapi")
    drive.kind = (identify && identify->packetType == kPacketTypeOptical) || facts.blockDevice.rfind("sr", 0) == 0
                     ? DriveKind::Optical
                     : DriveKind::Other;
  if (identify) {
    drive.model = identify->model;
    drive.serial = identify->serial;
    drive.capacityBytes = identify->capacityBytes;
    drive.driveMaxSpeed = identify->topSpeed;
  }
  drive.linkSpeed = facts.linkSpeed;
  drive.speedDowns = facts.speedDowns;
  return drive;
}

// smartctl's facts fill in what sysfs did not give; the CRC count comes from smartctl alone.
void Merge(PortDrive& drive, const SmartctlAnswer& answer) {
  // Returning here leaves `smart` empty, which marks a drive without any answer.
  if (!answer.output) {
    drive.smartProblem = answer.problem;
    return;
  }
  const SmartctlFacts facts = ReadSmartctlOutput(*answer.output, answer.exitStatus);
  // Set before the switch, so that the sleeping and no-data states are kept although nothing else
  // is taken from them.
  drive.smart = facts.state;
  switch (facts.state) {
    case SmartState::Asleep: drive.smartProblem = "the drive sleeps and was not woken"; return;
    case SmartState::NoData: drive.smartProblem = facts.problem; return;
    case SmartState::Read: break;
  }
  if (!drive.model) drive.model = facts.model;
  if (!drive.serial) drive.serial = facts.serial;
  if (!drive.capacityBytes && drive.kind == DriveKind::Disk) drive.capacityBytes = facts.capacityBytes;
  if (!drive.linkSpeed) drive.linkSpeed = facts.linkNow;
  if (!drive.driveMaxSpeed) drive.driveMaxSpeed = facts.linkMax;
  drive.crcErrors = facts.crcErrors;
  if (!drive.crcErrors) drive.smartProblem = "smartctl's output has no attribute 199, the interface CRC count";
}

}  // namespace

SmartctlSource SavedSmartctlOutputs(const std::string& folder) {
  // The folder is captured by copy because the returned function outlives this call.
  return [folder](const std::string& blockDevice) {
    const std::string file = folder + "/" + blockDevice + ".json";
    SmartctlAnswer answer;
    answer.output = ReadTextFile(file);
    if (!answer.output) answer.problem = "no saved smartctl output " + file;
    return answer;
  };
}

std::vector<SmartctlAnswer> AskAllAtOnce(const std::vector<std::string>& blockDevices, const SmartctlSource& smartctl) {
  // smartctl takes its time with each drive (a slow drive, a busy bus): each is asked on a thread
  // of its own, so the run takes as long as the slowest drive alone.
  std::vector<std::future<SmartctlAnswer>> pending;
  // The explicit async policy matters: the default one may defer a task until get(), which would
  // query the drives one after another.
  for (const std::string& device : blockDevices) pending.push_back(std::async(std::launch::async, smartctl, device));
  std::vector<SmartctlAnswer> answers;
  // Collected in the order of asking, so answer k belongs to device k. An exception thrown by the
  // source comes out of get() here.
  for (std::future<SmartctlAnswer>& answer : pending) answers.push_back(answer.get());
  return answers;
}

LinkCounts LinkCountsOf(const PortDrive& drive) {
  // Positional: the order must match the fields of LinkCounts. Swapping the two speeds would still
  // compile.
  return {drive.crcErrors, drive.linkSpeed, drive.driveMaxSpeed, drive.speedDowns};
}

const char* DriveKindName(DriveKind kind) {
  switch (kind) {
    case DriveKind::Disk: return "disk";
    case DriveKind::Optical: return "optical";
    case DriveKind::Other: break;
  }
  return "other";
}

DriveSurvey SurveyDrives(const std::filesystem::path& sysRoot, const SmartctlSource& smartctl,
                         const std::string& withoutSmartctl) {
  DriveSurvey survey;
  survey.done = true;
  const AtaSysfsWalk walk = WalkAtaDrives(sysRoot);
  if (!walk.hasAtaPorts) {
    survey.notes.push_back("the kernel shows no ATA ports (" + (sysRoot / "class" / "ata_port").string() +
                           "), so the drives are not known");
    return survey;
  }
  survey.notes = walk.problems;

  std::vector<std::pair<int, PortDrive>> drives;
  std::array<bool, 6> taken{};  // one drive a port: a second one (a port multiplier's) is left out
  for (const AtaDriveFacts& facts : walk.drives) {
    // The range test has to come first, since it guards the index into `taken`. The first drive
    // listed for a port wins.
    if (facts.port < 1 || facts.port > 6 || taken[facts.port - 1]) continue;
    taken[facts.port - 1] = true;
    drives.emplace_back(facts.port, DriveOf(facts));
  }
  if (!smartctl) survey.notes.push_back(withoutSmartctl);

  // Only disks with a block device are asked.
  std::vector<std::string> asked;
  std::vector<size_t> askedFor;  // the drive (index) of each question
  for (size_t i = 0; i < drives.size(); ++i) {
    const PortDrive& drive = drives[i].second;
    if (!smartctl || drive.device.empty() || drive.kind != DriveKind::Disk) continue;
    // Drops the "/dev/" that DriveOf put in front: "/dev/sdb" is asked as "sdb".
    asked.push_back(drive.device.substr(5));
    askedFor.push_back(i);
  }
  std::vector<std::optional<SmartctlAnswer>> answers(drives.size());
  // An empty `smartctl` is never called, because the loop above then leaves `asked` empty.
  std::vector<SmartctlAnswer> given = AskAllAtOnce(asked, smartctl);
  // Maps questions back to drives: with a disk, an optical drive and a disk, askedFor is {0, 2},
  // so given[1] lands in answers[2].
  for (size_t k = 0; k < given.size(); ++k) answers[askedFor[k]] = std::move(given[k]);

  for (size_t i = 0; i < drives.size(); ++i) {
    PortDrive& drive = drives[i].second;
    if (answers[i]) {
      Merge(drive, *answers[i]);
    } else if (drive.kind != DriveKind::Disk) {
      drive.smartProblem = "the drive keeps no SMART attributes";
    } else if (drive.device.empty()) {
      drive.smartProblem = "the kernel shows no block device for it";
    } else {
      // Only a missing smartctl leads here, as every other disk with a block device was asked.
      drive.smartProblem = withoutSmartctl;
    }
    // Has to follow Merge, which supplies the CRC count and perhaps the speeds, and precede the
    // move below, which empties the drive.
    drive.defectSigns = DefectSignsOf(drives[i].first, LinkCountsOf(drive));
    survey.ports[drives[i].first - 1] = std::move(drive);
  }
  return survey;
}
