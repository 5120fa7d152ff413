// The probe's rules as tables written from the rules themselves: which machines are affected,
// which reads are sent in which order, and the state of every port line, picture and verdict.
#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <vector>

#include "ChipsetRules.h"

namespace {

TEST(ChipsetProbe, IdentificationAndRevisionRule) {
  struct Case {
    uint32_t identification, revisionDword;
    bool affected;
  };
  // The identification must match whole: vendor 0x8086 in the low half, device 0x1C22 in the high
  // half. Of the revision dword only the low byte counts: 0xFFFFFF02 gives 2 and is affected,
  // 0x0C050005 gives 5 and 0x0C050086 gives 0x86, and neither is.
  const Case cases[] = {
      {0x1C228086, 0x0C050004, true},   // revision 4
      {0x1C228086, 0x0C050000, true},   // revision 0
      {0x1C228086, 0xFFFFFF02, true},   // only the low byte counts
      {0x1C228086, 0x0C050005, false},  // revision 5
      {0x1C228086, 0x0C0500FF, false},
      {0x1C228086, 0x0C050086, false},  // a failed revision read leaves the identification
      {0x1E228086, 0x0C050004, false},  // 7 Series SMBus
      {0x1C228087, 0x0C050004, false},  // vendor differs by one
      {0x8086, 0x0C050004, false},
      {0x00000000, 0x0C050004, false},  // failed identification read
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.identification << " / " << c.revisionDword);
    // The two rules are checked only together, so one of them is enough for a false case:
    // 0x1E228086 fails on the identification although its revision is 4.
    EXPECT_EQ(IsSixSeriesIdentification(c.identification) && IsAffectedRevision(c.revisionDword), c.affected);
  }
}

// A machine for the read sequence: the values its registers hold; absent ones fail.
using Registers = std::map<std::pair<uint32_t, uint32_t>, uint32_t>;
using Calls = std::vector<std::pair<uint32_t, uint32_t>>;

ChipsetRecord RecordFrom(bool withModel, const Registers& registers, Calls& calls) {
  return RecordChipset(
      [&](uint32_t address, uint32_t offset) {
        // Logged before the lookup, so a read that fails is in the list too and the test can
        // compare the whole sequence.
        calls.emplace_back(address, offset);
        RegisterRecord record;
        if (const auto it = registers.find({address, offset}); it != registers.end()) record.value = it->second;
        return record;
      },
      withModel);
}

TEST(ChipsetProbe, ReadSequenceWithPresetOutputs) {
  // Each pair is an address and an offset, as the reader gets them. The revision and the LPC
  // identification come from one address at offsets 8 and 0; the two port words share offset 0x90
  // at different addresses.
  const std::pair<uint32_t, uint32_t> id{0xFB, 0}, rev{0xF8, 8}, lpc{0xF8, 0}, w1{0xFA, 0x90}, w2{0xFD, 0x90};
  // withModel: the command-line check also reads the LPC controller's identification, the model,
  // right after the revision; it decides nothing. (A scanner whose driver is not open sends
  // nothing at all: ProbeWineTest.)
  struct Case {
    const char* name;
    bool withModel;
    Registers registers;
    Calls expectedCalls;
    ChipsetReading expected;
  };
  // A wrong identification ends the sequence after one read; revision 5 ends it after the
  // revision, or after the model when that is asked for. Several of these cases still give w1 the
  // value 0x04000000, so that reading on would show both in the calls and in the result. A failed
  // revision read ends as not affected, while failed port words leave the chipset affected.
  const Case cases[] = {
      {"the model too",
       true,
       {{id, 0x1C228086}, {rev, 0x06010004}, {lpc, 0x1C448086}, {w1, 0x04000000}, {w2, 0}},
       {id, rev, lpc, w1, w2},
       {true, 0x04000000, 0}},
      {"the model too, not affected", true, {{id, 0x1C228086}, {rev, 5}}, {id, rev, lpc}, {false, 0, 0}},
      {"the model too, other chipset", true, {{id, 0x1E228086}, {rev, 4}}, {id}, {false, 0, 0}},
      {"identification read fails", false, {{rev, 4}, {w1, 0x04000000}}, {id}, {false, 0, 0}},
      {"other chipset", false, {{id, 0x1E228086}, {rev, 4}, {w1, 0x04000000}}, {id}, {false, 0, 0}},
      {"revision 5", false, {{id, 0x1C228086}, {rev, 0x06010005}, {w1, 0x04000000}}, {id, rev}, {false, 0, 0}},
      {"revision read fails", false, {{id, 0x1C228086}, {w1, 0x04000000}}, {id, rev}, {false, 0, 0}},
      {"affected, both words",
       false,
       {{id, 0x1C228086}, {rev, 0x06010004}, {w1, 0x04000000}, {w2, 0x01000000}},
       {id, rev, w1, w2},
       {true, 0x04000000, 0x01000000}},
      {"affected, revision 0",
       false,
       {{id, 0x1C228086}, {rev, 0x06010000}, {w1, 0x3F000000}, {w2, 0}},
       {id, rev, w1, w2},
       {true, 0x3F000000, 0}},
      {"affected, port words fail: both stay 0",
       false,
       {{id, 0x1C228086}, {rev, 0x06010002}},
       {id, rev, w1, w2},
       {true, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh for each case, since RecordFrom only appends.
    Calls calls;
    const ChipsetRecord record = RecordFrom(c.withModel, c.registers, calls);
    const ChipsetReading reading = PresetReading(record);
    // Compares the order and number of the reads, so an extra or swapped one fails even when the
    // reading comes out right.
    EXPECT_EQ(calls, c.expectedCalls);
    EXPECT_EQ(reading.affected, c.expected.affected);
    EXPECT_EQ(reading.w1, c.expected.w1);
    EXPECT_EQ(reading.w2, c.expected.w2);
  }
}

// One pair of port words and the display expected for it. Each string has one character per port,
// port 1 first; connected and shown are separate because a port can have its picture shown while
// its line says there is no device.
struct PortCase {
  const char* name;
  uint32_t w1, w2;
  const char* connected;  // per port 1..6: 'c' line says "Device connected.", '-' "No device."
  const char* red;        // per port: 'r' red line, '-' black
  const char* shown;      // per port: 'p' picture shown, '-' hidden
  // These count set bits, not ports: ports 5 and 6 can each add two to sata2, so it reaches 6 with
  // four ports.
  int sata3, sata2;
  VerdictKind verdict;
};

TEST(ChipsetProbe, PortLinesPicturesAndVerdict) {
  // Bits 24 to 29 of W1 stand for ports 1 to 6, bits 24 and 25 of W2 for ports 5 and 6. The line
  // of port 5 or 6 follows W2 alone, its picture either word: W1 0x10000000 shows picture 5 but
  // leaves its line at "No device." The verdict is Ok with sata3 above 0 and sata2 at 0,
  // MoveDevices the other way round, and NotRecommended when both are above 0 or both are 0.
  const PortCase cases[] = {
      {"no device", 0, 0, "------", "------", "------", 0, 0, VerdictKind::NotRecommended},
      {"ports 1 and 2 only", 0x03000000, 0, "cc----", "------", "pp----", 2, 0, VerdictKind::Ok},
      {"port 1 only", 0x01000000, 0, "c-----", "------", "p-----", 1, 0, VerdictKind::Ok},
      {"ports 3 to 6 from W1", 0x3C000000, 0, "--cc--", "--rr--", "--pppp", 0, 4, VerdictKind::MoveDevices},
      {"ports 3 to 6, 5 and 6 from W2", 0x0C000000, 0x03000000, "--cccc", "--rrrr", "--pppp", 0, 4,
       VerdictKind::MoveDevices},
      {"disk on port 3", 0x04000000, 0, "--c---", "--r---", "--p---", 0, 1, VerdictKind::MoveDevices},
      {"ports 1 and 4", 0x09000000, 0, "c--c--", "---r--", "p--p--", 1, 1, VerdictKind::NotRecommended},
      {"ports 1 and 3", 0x05000000, 0, "c-c---", "--r---", "p-p---", 1, 1, VerdictKind::NotRecommended},
      {"W1 bit 28 without W2 bit 24", 0x10000000, 0, "------", "------", "----p-", 0, 1, VerdictKind::MoveDevices},
      {"W1 bit 29 without W2 bit 25, with port 2", 0x22000000, 0, "-c----", "------", "-p---p", 1, 1,
       VerdictKind::NotRecommended},
      {"W2 bit 24 only", 0, 0x01000000, "----c-", "----r-", "----p-", 0, 1, VerdictKind::MoveDevices},
      {"W2 bit 25 with ports 1 and 2", 0x03000000, 0x02000000, "cc---c", "-----r", "pp---p", 2, 1,
       VerdictKind::NotRecommended},
      {"port 5 on both controllers counts twice", 0x10000000, 0x01000000, "----c-", "----r-", "----p-", 0, 2,
       VerdictKind::MoveDevices},
      {"bits outside the listed ones", 0xC0FFFFFF, 0xFCFFFFFF, "------", "------", "------", 0, 0,
       VerdictKind::NotRecommended},
      {"bits outside, plus ports 1 and 2", 0xC3FFFFFF, 0xFCFFFFFF, "cc----", "------", "pp----", 2, 0, VerdictKind::Ok},
      {"every port", 0x3F000000, 0x03000000, "cccccc", "--rrrr", "pppppp", 2, 6, VerdictKind::NotRecommended},
  };
  for (const PortCase& c : cases) {
    SCOPED_TRACE(c.name);
    const PortVerdict v = EvaluatePorts(c.w1, c.w2);
    for (int port = 1; port <= 6; ++port) {
      SCOPED_TRACE(testing::Message() << "port " << port);
      const PortState& state = v.ports[port - 1];
      const std::wstring expectedText = std::wstring(L"SATA ") + static_cast<wchar_t>(L'0' + port) + L" : " +
                                        (c.connected[port - 1] == 'c' ? L"Device connected." : L"No device.");
      EXPECT_EQ(state.lineText, expectedText);
      // A Windows colour keeps red in its low byte, so 0x0000FF is red and 0 is black.
      EXPECT_EQ(state.lineColour, c.red[port - 1] == 'r' ? 0x0000FFu : 0u);
      EXPECT_EQ(state.pictureShown, c.shown[port - 1] == 'p');
    }
    EXPECT_EQ(v.sata3Count, c.sata3);
    EXPECT_EQ(v.sata2Count, c.sata2);
    EXPECT_EQ(v.kind, c.verdict);
    // Text, colour and animation are expected from the verdict alone; the two kinds other than Ok
    // share the red and the animation and differ only in the text.
    switch (c.verdict) {
      case VerdictKind::Ok:
        EXPECT_EQ(v.verdictText, L"SATA configuration is OK.");
        EXPECT_EQ(v.verdictColour, 0u);
        EXPECT_FALSE(v.playAnimation);
        break;
      case VerdictKind::MoveDevices:
        EXPECT_EQ(v.verdictText, L"Please move devices from Intel PCH SATA 2.0 ports to the available SATA 3.0 ports.");
        EXPECT_EQ(v.verdictColour, 255u);
        EXPECT_TRUE(v.playAnimation);
        break;
      case VerdictKind::NotRecommended:
        EXPECT_EQ(v.verdictText, L"Any use of Intel PCH SATA 2.0 ports is not recommended.");
        EXPECT_EQ(v.verdictColour, 255u);
        EXPECT_TRUE(v.playAnimation);
        break;
    }
  }
}

}  // namespace
