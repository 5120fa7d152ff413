// The defect's signs on a SATA 2.0 port (ports 3-6), from what the drive and the kernel count:
// the ports wear down, the link sees transmission errors (the drive counts interface CRC errors),
// the kernel resets it and slows it down. The SATA 3.0 ports 1-2 are not affected: counts there
// are reported but are no sign of this defect.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "SataSpeed.h"

// The short codes of the JSON's "defectSigns", in this order.
inline constexpr char kSignCrcErrors[] = "crc-errors";    // the drive counted interface CRC errors
inline constexpr char kSignSlowLink[] = "slow-link";      // the link runs below what port and drive can do
inline constexpr char kSignSpeedDowns[] = "speed-downs";  // the kernel slowed the link down

// What the chipset's SATA 2.0 ports can run at.
inline constexpr SataSpeed kSata2PortSpeed = kSata2Speed;

struct LinkCounts {
  std::optional<uint64_t> crcErrors;
  std::optional<SataSpeed> linkNow;
  std::optional<SataSpeed> driveTop;
  std::optional<uint64_t> speedDowns;
};

// Unknown counts give no sign; a slow link needs both the link's and the drive's speed.
std::vector<std::string> DefectSignsOf(int port, const LinkCounts& counts);

// Whether "no signs" can be said of a drive: on ports 1-2 always (they show none of this defect's),
// on ports 3-6 once a sign was seen or the CRC count, the first sign to show, is known. A drive
// whose count could not be read (asleep, no smartctl, an optical drive) is not known to be sound.
bool SignsKnown(int port, const LinkCounts& counts);
