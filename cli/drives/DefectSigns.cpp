/*
 * Judges a port's link counts; SignsKnown reruns DefectSignsOf, so one set of thresholds serves
 * both.
 */
#include "DefectSigns.h"

#include <algorithm>

std::vector<std::string> DefectSignsOf(int port, const LinkCounts& counts) {
  std::vector<std::string> signs;
  if (port < 3 || port > 6) return signs;
  if (counts.crcErrors.value_or(0) > 0) signs.push_back(kSignCrcErrors);
  // The lower top counts: a 6 Gb/s drive linked at 3 Gb/s gives no sign.
  if (counts.linkNow && counts.driveTop && *counts.linkNow < std::min(kSata2PortSpeed, *counts.driveTop))
    signs.push_back(kSignSlowLink);
  if (counts.speedDowns.value_or(0) > 0) signs.push_back(kSignSpeedDowns);
  return signs;
}

bool SignsKnown(int port, const LinkCounts& counts) {
  return port < 3 || port > 6 || counts.crcErrors || !DefectSignsOf(port, counts).empty();
}
