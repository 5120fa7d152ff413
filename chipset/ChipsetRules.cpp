/*
 * Turns chipset register reads into a verdict on the SATA ports. RecordChipset reads through the
 * caller's fetch and stops early when the chipset is another one or its revision is unaffected.
 * PresetReading reduces that record to the two port words that EvaluatePorts takes, and
 * EvaluatePorts derives texts, colours, pictures and verdict from those words alone.
 */
#include "ChipsetRules.h"

#include <cwchar>
#include <iterator>

namespace {

bool Bit(uint32_t word, int bit) { return (word >> bit) & 1u; }

std::wstring LineText(int port, bool connected) {
  wchar_t text[64];
  std::swprintf(text, std::size(text), L"SATA %X : %ls", static_cast<unsigned>(port),
                connected ? kPortDeviceConnected : kPortNoDevice);
  return text;
}

}  // namespace

bool IsSixSeriesIdentification(uint32_t identification) { return identification == kSixSeriesSmbusId; }

// Only the low byte is the revision: 0x06010004 gives 4, affected; 0x06010005 gives 5, not
// affected.
bool IsAffectedRevision(uint32_t revisionDword) { return (revisionDword & 0xFFu) <= 4u; }

ChipsetRecord RecordChipset(const RegisterFetch& fetch, bool withModel) {
  ChipsetRecord record;
  record.identification = fetch(kSmbusAddress, kIdentificationOffset);
  // A failed read ends here just as a foreign id does, with the later fields unset.
  if (!record.identification.value || !IsSixSeriesIdentification(*record.identification.value)) return record;

  record.revision = fetch(kLpcBridgeAddress, kRevisionOffset);
  // Read before the revision test, so an unaffected chipset still gets its model recorded.
  if (withModel) record.model = fetch(kLpcBridgeAddress, kIdentificationOffset);
  if (!record.revision->value || !IsAffectedRevision(*record.revision->value)) return record;

  record.firstPortWord = fetch(kFirstSataAddress, kPortWordOffset);
  record.secondPortWord = fetch(kSecondSataAddress, kPortWordOffset);
  return record;
}

ChipsetReading PresetReading(const ChipsetRecord& record) {
  ChipsetReading reading;
  // Affected() has to imply that both port words were fetched, as they are dereferenced below. A
  // word whose read failed counts as 0, no devices.
  if (!record.Affected()) return reading;
  reading.affected = true;
  reading.w1 = record.firstPortWord->value.value_or(0);
  reading.w2 = record.secondPortWord->value.value_or(0);
  return reading;
}

PortVerdict EvaluatePorts(uint32_t w1, uint32_t w2) {
  PortVerdict verdict;
  // First pass: every port from W1 (bit 23 + port).
  for (int port = 1; port <= kPortCount; ++port) {
    const bool present = Bit(w1, 23 + port);
    PortState& state = verdict.ports[port - 1];
    state.lineText = LineText(port, present);
    state.pictureShown = present;
    if (port <= 2) {
      verdict.sata3Count += present;
    } else {
      verdict.sata2Count += present;
    }
  }
  // Second pass: ports 5 and 6 again from W2 (bit 19 + port). Their lines follow W2 alone; a
  // picture shown from W1 stays shown; a device seen by both controllers counts twice.
  for (int port = 5; port <= 6; ++port) {
    const bool present = Bit(w2, 19 + port);
    PortState& state = verdict.ports[port - 1];
    state.lineText = LineText(port, present);
    // With port 5 set in W1 only, the picture stays and the device stays counted, though its line
    // says no device.
    if (!Bit(w1, 23 + port)) state.pictureShown = present;
    verdict.sata2Count += present;
  }
  // Ports 1 and 2 are always black; 3 and 4 follow W1; 5 and 6 follow W2.
  verdict.ports[2].lineColour = Bit(w1, 26) ? kColourRed : kColourBlack;
  verdict.ports[3].lineColour = Bit(w1, 27) ? kColourRed : kColourBlack;
  verdict.ports[4].lineColour = Bit(w2, 24) ? kColourRed : kColourBlack;
  verdict.ports[5].lineColour = Bit(w2, 25) ? kColourRed : kColourBlack;

  // The counts are sightings, not drives: port 5 in both words (bit 28 of W1, bit 24 of W2) makes
  // sata2Count 2. Only zero or non-zero matters here.
  if (verdict.sata3Count > 0 && verdict.sata2Count == 0) {
    verdict.kind = VerdictKind::Ok;
    verdict.verdictText = kVerdictOk;
    verdict.verdictColour = kColourBlack;
    verdict.playAnimation = false;
  } else if (verdict.sata3Count == 0 && verdict.sata2Count > 0) {
    verdict.kind = VerdictKind::MoveDevices;
    verdict.verdictText = kVerdictMoveDevices;
    verdict.verdictColour = kColourRed;
    verdict.playAnimation = true;
  } else {
    // Reached with devices in both groups, and also with none at all.
    verdict.kind = VerdictKind::NotRecommended;
    verdict.verdictText = kVerdictNotRecommended;
    verdict.verdictColour = kColourRed;
    verdict.playAnimation = true;
  }
  return verdict;
}
