// The machine-profile reader: the fixtures of this folder, the real dumps of the shared corpus
// (checked against what lspci printed in their title lines), and malformed text.
#include <gtest/gtest.h>

#include "Corpus.h"

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "ExpectedProfiles.h"
#include "MachineProfile.h"

namespace {

// Binary mode keeps CR bytes in place, so a dump with CRLF line ends reaches the reader as it is
// on disk. A file that cannot be opened gives an empty string, not an error here; it shows up in
// the callers' checks.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Uses EXPECT because gtest's ASSERT macros need a function returning void. After a failed parse
// the caller goes on with a default-constructed profile, and the reader's line and message are
// already in the test output.
MachineProfile ParseOrFail(const std::string& text) {
  const ProfileParseResult parsed = ParseMachineProfile(text);
  EXPECT_TRUE(parsed.profile.has_value()) << "line " << parsed.error.line << ": " << parsed.error.message;
  return parsed.profile.value_or(MachineProfile{});
}

struct ExpectedRead {
  uint32_t address, offset;
  std::optional<uint32_t> value;  // nothing: the read fails
};

// The identification, revision and port words of every fixture, as the profiles' table gives them
// (written from the fixtures' purpose, not from the reader): the SMBus controller's first dword,
// the LPC bridge's class and revision dword at offset 8 (ISA bridge 0601, revision), the SATA
// functions' dwords at 0x90.
TEST(MachineProfile, FixturesReadAsDescribed) {
  for (const ExpectedProfile& expected : kExpectedProfiles) {
    SCOPED_TRACE(expected.file);
    const MachineProfile profile = ParseOrFail(ReadFile(std::filesystem::path(CORVANA_PROFILES_DIR) / expected.file));
    // The four reads below touch four different functions, so the count is what catches an extra
    // one in the profile.
    EXPECT_EQ(profile.functions.size(), 4u);
    // An address is device * 8 + function: 00:1f.3 is 31 * 8 + 3 = 0xFB. In the same way 0xF8 is
    // 1f.0, 0xFA is 1f.2 and 0xFD is 1f.5.
    EXPECT_EQ(profile.ReadDword(0xFB, 0), expected.identification);
    // Configuration space is little-endian, so the revision at offset 8 is the lowest byte and the
    // class the highest: bytes 04 00 01 06 read as 0x06010004. The comparison also needs the
    // programming interface byte between them to be zero.
    EXPECT_EQ(profile.ReadDword(0xF8, 8), 0x06010000u | expected.revision);
    EXPECT_EQ(profile.ReadDword(0xFA, 0x90), expected.w1);
    EXPECT_EQ(profile.ReadDword(0xFD, 0x90), expected.w2);
  }
  // Other dwords of a function read what the dump holds (zeros here); a function that is not there,
  // an offset that is not a dword's or one past the 256 bytes fails.
  const std::optional<uint32_t> fails;
  // A zero that was read and a failed read are different results. 0xFC is the last dword that fits
  // in 256 bytes and 0x100 the first that does not; 0xF9 is a gap between functions that are
  // present, and offset 2 is not a multiple of 4.
  const ExpectedRead beyond[] = {{0xFA, 0x94, 0},  {0xFA, 0xFC, 0},  {0x00, 0, fails},
                                 {0xF9, 0, fails}, {0xFB, 2, fails}, {0xFB, 0x100, fails}};
  const MachineProfile port3 =
      ParseOrFail(ReadFile(std::filesystem::path(CORVANA_PROFILES_DIR) / "affected-disk-port3.txt"));
  for (const ExpectedRead& read : beyond) {
    SCOPED_TRACE(testing::Message() << std::hex << "read " << read.address << "/" << read.offset);
    EXPECT_EQ(port3.ReadDword(read.address, read.offset), read.value);
  }
}

// An independent look at a corpus file: the titles lspci printed, with their ids and revision.
struct CorpusTitle {
  uint32_t address;
  std::optional<uint32_t> ids;  // device << 16 | vendor, when the title shows [vvvv:dddd]
  std::optional<uint32_t> revision;
};

std::vector<CorpusTitle> TitlesOf(const std::string& text) {
  // Matches bus 00 only, without a domain prefix and with lower-case hex. A hex row such as "00:
  // 86 80" does not match, because a space follows its colon.
  static const std::regex title(R"(^\s*00:([0-9a-f]{2})\.([0-7]) [^\n]*)");
  // Titles print the vendor first, but the dword at offset 0 has the vendor in its low half, so
  // the captures are swapped below: [8086:1c22] becomes 0x1C228086.
  static const std::regex ids(R"(\[([0-9a-f]{4}):([0-9a-f]{4})\])");
  static const std::regex revision(R"(\(rev ([0-9a-f]{2})\))");
  std::vector<CorpusTitle> titles;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::smatch m;
    if (!std::regex_search(line, m, title)) continue;
    // The device number is hexadecimal and the function a single digit up to 7: "1f" and "3" give
    // 31 * 8 + 3 = 0xFB.
    CorpusTitle t{static_cast<uint32_t>(std::stoul(m[1], nullptr, 16) * 8 + std::stoul(m[2])), {}, {}};
    std::smatch part;
    // The last [xxxx:yyyy] of a title is the vendor:device pair ([0601] class codes have no colon).
    for (auto it = std::sregex_iterator(line.begin(), line.end(), ids); it != std::sregex_iterator(); ++it)
      t.ids = static_cast<uint32_t>(std::stoul((*it)[2], nullptr, 16) << 16 | std::stoul((*it)[1], nullptr, 16));
    // A title without a revision leaves the field empty, and the corpus test then skips that
    // comparison instead of expecting zero.
    if (std::regex_search(line, part, revision)) t.revision = static_cast<uint32_t>(std::stoul(part[1], nullptr, 16));
    titles.push_back(t);
  }
  return titles;
}

TEST(MachineProfile, CorpusDumpsAgreeWithTheirTitles) {
  const std::filesystem::path dir = std::filesystem::path(CORVANA_CORPUS_DIR) / "pci";
  // Has to come before the loop, since constructing a directory_iterator throws when the directory
  // cannot be opened.
  CORVANA_REQUIRE_CORPUS(dir);
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    // Passes over subfolders such as other-formats, whose dumps are expected to be rejected.
    if (!entry.is_regular_file()) continue;
    ++files;
    SCOPED_TRACE(entry.path().filename().string());
    const std::string text = ReadFile(entry.path());
    const MachineProfile profile = ParseOrFail(text);
    const std::vector<CorpusTitle> titles = TitlesOf(text);
    // With no titles the loop below would compare nothing, so a dump the regex cannot read must
    // fail here.
    ASSERT_FALSE(titles.empty());
    // The counts can be compared because both sides leave out other buses: the reader drops them
    // and the title regex asks for bus 00.
    EXPECT_EQ(profile.functions.size(), titles.size());
    for (const CorpusTitle& t : titles) {
      SCOPED_TRACE(testing::Message() << "function address 0x" << std::hex << t.address);
      // Tells a function that was lost from one that is present but whose bytes cannot be read.
      // The highest PCI address, 1f.7, is 0xFF, so the cast to a byte loses nothing for a valid
      // title.
      ASSERT_NE(profile.Find(static_cast<uint8_t>(t.address)), nullptr);
      if (t.ids) {
        EXPECT_EQ(profile.ReadDword(t.address, 0), *t.ids);
      }
      if (t.revision) {
        // Only whole dwords at multiples of 4 can be read, so the revision is masked out of the
        // dword at 8: 0x0C050004 gives 04.
        const auto dword8 = profile.ReadDword(t.address, 8);
        ASSERT_TRUE(dword8.has_value());
        EXPECT_EQ(*dword8 & 0xFF, *t.revision);
      }
    }
  }
  // Without this an empty folder would pass with nothing compared.
  EXPECT_GT(files, 0) << "no corpus files in " << dir;
}

TEST(MachineProfile, CorpusSpecialCases) {
  const std::filesystem::path dir = std::filesystem::path(CORVANA_CORPUS_DIR) / "pci";
  CORVANA_REQUIRE_CORPUS(dir);
  // Only 64 bytes per function (lspci without root): the port word at 0x90 cannot be read.
  const MachineProfile mobile = ParseOrFail(ReadFile(dir / "mobile-6series-sata-only-64b.txt"));
  EXPECT_EQ(mobile.ReadDword(0xFA, 0), 0x1C018086u);
  // 0x3C is the last dword inside the 64 bytes and 0x40 the first beyond them, so these two reads
  // pin the exact end of the dumped data.
  EXPECT_EQ(mobile.ReadDword(0xFA, 0x3C), 0x0000020Bu);
  EXPECT_EQ(mobile.ReadDword(0xFA, 0x40), std::nullopt);
  EXPECT_EQ(mobile.ReadDword(0xFA, 0x90), std::nullopt);
  EXPECT_EQ(mobile.ReadDword(0xFB, 0), std::nullopt);
  // No device 31 at all on the AMD board.
  const MachineProfile amd = ParseOrFail(ReadFile(dir / "other-amd-a75-desktop.txt"));
  EXPECT_EQ(amd.ReadDword(0xFB, 0), std::nullopt);
  EXPECT_EQ(amd.ReadDword(0xA3, 0), 0x780E1022u);  // 00:14.3, the LPC bridge [1022:780e]
}

TEST(MachineProfile, OtherFormatsAreRejectedAtTheirFirstForeignLine) {
  const std::filesystem::path dir = std::filesystem::path(CORVANA_CORPUS_DIR) / "pci" / "other-formats";
  CORVANA_REQUIRE_CORPUS(dir);
  for (const char* file : {"6series-smbus-register-table.txt", "z68-hwinfo-raw-64b.txt"}) {
    SCOPED_TRACE(file);
    const ProfileParseResult parsed = ParseMachineProfile(ReadFile(dir / file));
    EXPECT_FALSE(parsed.profile.has_value());
    // Lines count from 1. The reader must get through three lines of both dumps before it stops,
    // so rejecting the file outright would not pass.
    EXPECT_EQ(parsed.error.line, 4);
    EXPECT_NE(parsed.error.message.find("not a device title"), std::string::npos) << parsed.error.message;
  }
}

// Dword 0 of this row is 0x1C228086 and dword 8 is 0x0C050004. The row carries its own line end,
// so the cases below can join it directly to titles and further rows.
const char* const kRow0 = "00: 86 80 22 1c 03 00 80 02 04 00 05 0c 00 00 00 00\n";

TEST(MachineProfile, AcceptsWhatLspciVariantsPrint) {
  struct Accepted {
    const char* name;
    std::string text;
    uint32_t address, offset;
    std::optional<uint32_t> value;
  };
  // In the case with another bus, 01:00.0 and 00:00.0 share device and function number 0.
  // Expecting 0x01008086 and not 0x000010DE shows that the bytes of bus 01 do not land under the
  // address of bus 00.
  const Accepted cases[] = {
      {"-v property lines between title and rows",
       "00:1f.3 SMBus: Intel Corporation Device 1c22 (rev 04)\n\tSubsystem: ASUSTeK Device 844d\n"
       "\tFlags: medium devsel, IRQ 18\n\tMemory at f7d25000 (64-bit, non-prefetchable) [size=256]\n"
       "\tI/O ports at f040 [size=32]\n\tKernel driver in use: i801_smbus\n" +
           std::string(kRow0),
       0xFB, 0, 0x1C228086},
      {"domain in the title", "0000:00:1f.3 SMBus: x\n" + std::string(kRow0), 0xFB, 8, 0x0C050004},
      {"CRLF line ends", "# c\r\n00:1f.3 SMBus: x\r\n00: 86 80 22 1c 03 00 80 02 04 00 05 0c 00 00 00 00\r\n", 0xFB, 0,
       0x1C228086},
      {"upper-case hex", "00:1F.3 SMBus: x\n00: 86 80 22 1C 03 00 80 02 04 00 05 0C 00 00 00 00\n", 0xFB, 0,
       0x1C228086},
      {"title without rows: function present, reads fail", "00:1f.3 SMBus: x\n", 0xFB, 0, std::nullopt},
      {"-xxxx extended rows are accepted and out of reach",
       "00:1f.3 SMBus: x\n" + std::string(kRow0) + "100: 01 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00\n", 0xFB, 0,
       0x1C228086},
      {"other buses are dropped",
       "01:00.0 VGA: x\n00: de 10 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n\n00:00.0 Host: x\n"
       "00: 86 80 00 01 00 00 00 00 00 00 00 00 00 00 00 00\n",
       0x00, 0, 0x01008086},
      {"comment lines anywhere", "# a\n00:1f.3 SMBus: x\n  # b\n" + std::string(kRow0), 0xFB, 0, 0x1C228086},
  };
  for (const Accepted& c : cases) {
    SCOPED_TRACE(c.name);
    // The check inside ParseOrFail matters for the case that expects no value: a rejected text
    // would also read as nothing, and only that check tells the two apart.
    const MachineProfile profile = ParseOrFail(c.text);
    EXPECT_EQ(profile.ReadDword(c.address, c.offset), c.value);
  }
}

TEST(MachineProfile, MalformedTextNamesTheLine) {
  struct Malformed {
    const char* name;
    std::string text;
    int line;
    const char* messagePart;
  };
  // The line is where the fault becomes known: for a repeated function it is the second title,
  // after title, row and blank line, so 4. The row with "122" also holds just 15 values, yet the
  // bad byte must be reported, not the count. Device 20 and function 8 are each one past the
  // highest valid number, 1f and 7.
  const Malformed cases[] = {
      {"row before any title", "# x\n" + std::string(kRow0), 2, "outside a device block"},
      {"row after the blank line that ends a block", "00:1f.3 S\n" + std::string(kRow0) + "\n" + kRow0, 4,
       "outside a device block"},
      {"15 bytes", "00:1f.3 S\n00: 86 80 22 1c 03 00 80 02 04 00 05 0c 00 00 00\n", 2, "found 15"},
      {"17 bytes", "00:1f.3 S\n00: 86 80 22 1c 03 00 80 02 04 00 05 0c 00 00 00 00 00\n", 2, "more than 16"},
      {"not hex", "00:1f.3 S\n00: 86 80 zz 1c 03 00 80 02 04 00 05 0c 00 00 00 00\n", 2, "'zz' is not a hex byte"},
      {"three-digit byte", "00:1f.3 S\n00: 86 80 122 1c 03 00 80 02 04 00 05 0c 00 00 00\n", 2, "not a hex byte"},
      {"unaligned row", "00:1f.3 S\n08: 86 80 22 1c 03 00 80 02 04 00 05 0c 00 00 00 00\n", 2, "multiple of 16"},
      {"row twice", "00:1f.3 S\n" + std::string(kRow0) + kRow0, 3, "appears twice"},
      {"function twice", "00:1f.3 S\n" + std::string(kRow0) + "\n00:1f.3 S\n", 4, "appears twice"},
      {"device out of range", "00:20.0 S\n", 1, "outside the PCI range"},
      {"function out of range", "00:1f.8 S\n", 1, "outside the PCI range"},
      {"free text", "00:1f.3 S\n" + std::string(kRow0) + "hello\n", 3, "not a device title"},
      {"property line outside a block", "\tSubsystem: x\n", 1, "not a device title"},
  };
  for (const Malformed& c : cases) {
    SCOPED_TRACE(c.name);
    const ProfileParseResult parsed = ParseMachineProfile(c.text);
    // A fault anywhere leaves no profile at all, even when complete rows came before it.
    EXPECT_FALSE(parsed.profile.has_value());
    EXPECT_EQ(parsed.error.line, c.line);
    // Compares a fragment, so the rest of the wording can change without breaking the test.
    EXPECT_NE(parsed.error.message.find(c.messagePart), std::string::npos) << parsed.error.message;
  }
}

}  // namespace
