// The probe on Windows: its four reads through the simulated driver for each machine of the
// fixtures and corpus, and the removal of the autostart value from the real registry.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ChipsetProbe.h"
#include "RegistryValue.h"
#include "Corpus.h"
#include "ExpectedProfiles.h"
#include "MachineProfile.h"
#include "ReadPciConfig.h"
#include "VornakTestSupport.h"

using namespace vornak_test;

namespace {

class ProbeThroughDriver : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(RunDriver(SimulatedDriverPath())); }
  static void TearDownTestSuite() { RemoveVornakService(); }
};

struct Machine {
  const char* name;
  std::wstring profile;  // a file, or empty to use `text`
  std::string text;
  ChipsetReading expected;
};

// 1f.3 of a 6 Series PCH, 64 bytes.
const std::string kSmbusOnly =
    "00:1f.3 SMBus: Intel Corporation 6 Series/C200 Series Chipset Family SMBus Controller [8086:1c22] (rev 04)\n"
    "00: 86 80 22 1c 03 00 80 02 04 00 05 0c 00 00 00 00\n"
    "10: 04 40 d2 f7 00 00 00 00 00 00 00 00 00 00 00 00\n"
    "20: 01 f0 00 00 00 00 00 00 00 00 00 00 43 10 4d 84\n"
    "30: 00 00 00 00 00 00 00 00 00 00 00 00 0b 03 00 00\n";
// 1f.0 with revision 04 and 1f.2 with 64 bytes only: the port word at 0x90 is not there.
const std::string kLpcAndShortSata =
    "\n00:1f.0 ISA bridge: Intel Corporation Z68 Express Chipset Family LPC Controller [8086:1c44] (rev 04)\n"
    "00: 86 80 44 1c 07 00 10 02 04 00 01 06 00 00 80 00\n"
    "\n00:1f.2 SATA controller: Intel Corporation 6 Series SATA AHCI Controller [8086:1c02] (rev 04)\n"
    "00: 86 80 02 1c 07 04 b0 02 04 01 06 01 00 00 00 00\n"
    "10: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"
    "20: 00 00 00 00 00 60 d2 f7 00 00 00 00 43 10 4d 84\n"
    "30: 00 00 00 00 80 00 00 00 00 00 00 00 0b 01 00 00\n";

// Real boards of the shared corpus that need no check.
TEST_F(ProbeThroughDriver, ReadsRealMachinesOfTheCorpus) {
  CORVANA_REQUIRE_CORPUS(CorpusPath(L"pci"));
  const FileHandle device = OpenVornakDevice();
  ASSERT_TRUE(device);
  // dump, a function's identification dword as its title line gives it
  const struct {
    const wchar_t* dump;
    DWORD address;
    DWORD identification;
  } dumps[] = {
      {L"pci\\h61-desktop-a.txt", 0xFB, 0x1C228086},          // 00:1f.3, Intel SMBus [8086:1c22], rev 05
      {L"pci\\other-amd-a75-desktop.txt", 0xA0, 0x780B1022},  // 00:14.0, AMD SMBus [1022:780b]
  };
  for (const auto& dump : dumps) {
    SCOPED_TRACE(testing::Message() << "corpus dump " << std::filesystem::path(dump.dump).string());
    const std::string text = ReadText(CorpusPath(dump.dump));
    const ProfileParseResult parsed = ParseMachineProfile(text);
    ASSERT_TRUE(parsed.profile) << parsed.error.message;
    ASSERT_EQ(InstallProfileText(text), "");

    DWORD identification = 0;
    ASSERT_TRUE(ReadPciConfig(device.get(), dump.address, 0, &identification));
    EXPECT_EQ(identification, dump.identification);
    // Every dword of every function of the dump reads back as the dump holds it, and what the
    // dump leaves out fails to read.
    int served = 0;
    for (const PciFunctionImage& function : parsed.profile->functions) {
      for (DWORD offset = 0; offset < 0x100; offset += 4) {
        const std::optional<uint32_t> expected = parsed.profile->ReadDword(function.address, offset);
        DWORD value = 0;
        const bool read = ReadPciConfig(device.get(), function.address, offset, &value) != FALSE;
        ASSERT_EQ(read, expected.has_value())
            << "function 0x" << std::hex << unsigned{function.address} << ", offset 0x" << offset;
        if (!read) continue;
        ASSERT_EQ(value, *expected) << "function 0x" << std::hex << unsigned{function.address} << ", offset 0x"
                                    << offset;
        ++served;
      }
    }
    EXPECT_GE(served, 64) << "at least one whole function of configuration space";
    // Neither machine is one the scanner checks.
    const ChipsetReading reading = ReadChipset(device.get());
    EXPECT_FALSE(reading.affected);
    EXPECT_EQ(reading.w1, 0u);
    EXPECT_EQ(reading.w2, 0u);
  }
}

TEST_F(ProbeThroughDriver, ReadsEachMachine) {
  // Every machine profile: an affected chipset gets both port words read, any other none.
  std::vector<Machine> machines;
  for (const ExpectedProfile& profile : kExpectedProfiles)
    machines.push_back({profile.file,
                        ProfilePath(profile.wideFile),
                        {},
                        profile.affected ? ChipsetReading{true, profile.w1, profile.w2} : ChipsetReading{false, 0, 0}});
  const Machine made[] = {
      {"no machine at all", {}, "", {false, 0, 0}},
      {"identification only: the revision read fails", {}, kSmbusOnly, {false, 0, 0}},
      {"port words cannot be read", {}, kSmbusOnly + kLpcAndShortSata, {true, 0, 0}},
  };
  machines.insert(machines.end(), std::begin(made), std::end(made));
  const FileHandle device = OpenVornakDevice();
  ASSERT_TRUE(device);
  for (const Machine& machine : machines) {
    SCOPED_TRACE(machine.name);
    ASSERT_EQ(machine.profile.empty() ? InstallProfileText(machine.text) : InstallProfileFile(machine.profile), "");
    const ChipsetReading reading = ReadChipset(device.get());
    EXPECT_EQ(reading.affected, machine.expected.affected);
    EXPECT_EQ(reading.w1, machine.expected.w1);
    EXPECT_EQ(reading.w2, machine.expected.w2);
  }
  // No device handle: not affected, whatever the machine.
  ASSERT_EQ(InstallProfileFile(ProfilePath(L"affected-disk-port3.txt")), "");
  const ChipsetReading closed = ReadChipset(INVALID_HANDLE_VALUE);
  EXPECT_FALSE(closed.affected);
  EXPECT_EQ(closed.w1, 0u);
}

std::wstring ReadString(HKEY root, const wchar_t* key, const wchar_t* name) {
  wchar_t data[256] = {};
  DWORD size = sizeof(data);
  if (::RegGetValueW(root, key, name, RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS) return L"<missing>";
  return data;
}

void SetString(HKEY root, const wchar_t* key, const wchar_t* name, const std::wstring& value) {
  ASSERT_EQ(::RegSetKeyValueW(root, key, name, REG_SZ, value.c_str(), static_cast<DWORD>((value.size() + 1) * 2)),
            ERROR_SUCCESS);
}

TEST(Autostart, OnlyTheCorvanaValueIsDeleted) {
  const wchar_t* run = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
  SetString(HKEY_LOCAL_MACHINE, run, L"Corvana", L"C:\\Program Files\\Corvana\\Pellory.exe");
  SetString(HKEY_LOCAL_MACHINE, run, L"CorvanaHelper", L"helper.exe");
  SetString(HKEY_LOCAL_MACHINE, run, L"OtherTool", L"other.exe");
  SetString(HKEY_LOCAL_MACHINE, run, nullptr, L"default value");

  RemoveAutostartValue();
  EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, run, L"Corvana"), L"<missing>");
  EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, run, L"CorvanaHelper"), L"helper.exe");
  EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, run, L"OtherTool"), L"other.exe");
  EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, run, nullptr), L"default value");
  // A second run finds nothing to delete and changes nothing.
  RemoveAutostartValue();
  EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, run, L"OtherTool"), L"other.exe");

  ::RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, run, L"CorvanaHelper");
  ::RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, run, L"OtherTool");
  ::RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, run, nullptr);
}

TEST(Autostart, DeleteRegValueReportsWhetherItDeleted) {
  const wchar_t* key = L"SOFTWARE\\VornakTest\\Values";
  SetString(HKEY_CURRENT_USER, key, L"kept", L"1");
  SetString(HKEY_CURRENT_USER, key, L"gone", L"2");
  EXPECT_TRUE(DeleteRegValue(HKEY_CURRENT_USER, key, L"gone"));
  EXPECT_FALSE(DeleteRegValue(HKEY_CURRENT_USER, key, L"gone")) << "already deleted";
  EXPECT_EQ(ReadString(HKEY_CURRENT_USER, key, L"kept"), L"1");
  EXPECT_FALSE(DeleteRegValue(HKEY_CURRENT_USER, L"SOFTWARE\\VornakTest\\NoSuchKey", L"kept"));
  ::RegDeleteTreeW(HKEY_CURRENT_USER, L"SOFTWARE\\VornakTest");
}

}  // namespace
