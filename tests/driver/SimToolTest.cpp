// vornak-sim.exe, the tool that installs a machine profile for the simulated driver: what it
// writes into the registry, and that a malformed profile is reported by file and line with
// nothing installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "VornakSimData.h"
#include "Corpus.h"
#include "ExpectedProfiles.h"
#include "VornakTestSupport.h"

using namespace vornak_test;

namespace {

std::wstring Tool() { return BuildPath("driver/vornak-sim.exe"); }

// Returns a record only when the value exists, is REG_BINARY and has exactly the record's size.
// RRF_RT_ANY lets a value of another type through, so the type is checked here; a larger value
// makes the read itself fail, and a shorter one is caught by the size.
std::optional<VORNAK_SIM_FUNCTION> InstalledFunction(const wchar_t* name) {
  VORNAK_SIM_FUNCTION record{};
  DWORD type = 0, size = sizeof(record);
  if (::RegGetValueW(HKEY_LOCAL_MACHINE, VORNAK_SIM_KEY_PATH, name, RRF_RT_ANY, &type, &record, &size) !=
          ERROR_SUCCESS ||
      type != REG_BINARY || size != sizeof(record))
    return std::nullopt;
  return record;
}

// The names are sorted so that tests can compare them with a fixed list whatever order the
// registry returns. A key that cannot be opened gives the same empty list as a key without values.
std::vector<std::wstring> InstalledValueNames() {
  std::vector<std::wstring> names;
  RegKey key;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, VORNAK_SIM_KEY_PATH, 0, KEY_READ, key.put()) != ERROR_SUCCESS) return names;
  for (DWORD i = 0;; ++i) {
    wchar_t name[64];
    // RegEnumValueW takes the buffer's capacity here and replaces it with the name's length
    // without the terminator, so it must be set again for each value.
    DWORD length = 64;
    if (::RegEnumValueW(key.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, length);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Joins four bytes, lowest first: 86 80 01 1C becomes 0x1C018086. The top byte is cast before its
// shift because a promoted int could not hold a value from 0x80 up shifted by 24. The caller keeps
// offset + 3 inside Config.
uint32_t Dword(const VORNAK_SIM_FUNCTION& f, int offset) {
  return f.Config[offset] | f.Config[offset + 1] << 8 | f.Config[offset + 2] << 16 |
         static_cast<uint32_t>(f.Config[offset + 3]) << 24;
}

// Each test gets its own folder, and m_output holds the text of the latest run only, since every
// run rewrites the same output file.
class SimTool : public ::testing::Test {
 protected:
  ProcessResult RunTool(const std::wstring& arguments) {
    const ProcessResult result = RunProgramCapturing(Tool(), arguments, m_folder / L"output.txt");
    // A run that never started or timed out keeps exit code 0, so this check is what tells it from
    // a success.
    EXPECT_TRUE(result.finished);
    m_output = ReadText(m_folder / L"output.txt");
    return result;
  }
  TempFolder m_folder;
  std::string m_output;
};

TEST_F(SimTool, LoadInstallsEveryBusZeroFunction) {
  const ExpectedProfile& port3 = ExpectedProfileOf("affected-disk-port3.txt");
  ASSERT_EQ(RunTool(L"load \"" + ProfilePath(port3.wideFile) + L"\"").exitCode, 0u) << m_output;
  // Names are device and function in hex, device << 3 | function: 00:1f.3 gives 0x1F << 3 | 3 =
  // 0xFB.
  EXPECT_EQ(InstalledValueNames(), (std::vector<std::wstring>{L"F8", L"FA", L"FB", L"FD"}));
  const auto smbus = InstalledFunction(L"FB");
  ASSERT_TRUE(smbus);
  // One bit stands for one dword, so 256 bytes are 64 dwords and fill both 32-bit masks.
  EXPECT_EQ(smbus->PresentDwords[0], 0xFFFFFFFFu) << "all 256 bytes were given";
  EXPECT_EQ(smbus->PresentDwords[1], 0xFFFFFFFFu);
  EXPECT_EQ(Dword(*smbus, 0), port3.identification);
  const auto sata = InstalledFunction(L"FA");
  ASSERT_TRUE(sata);
  EXPECT_EQ(Dword(*sata, 0x90), port3.w1);
}

TEST_F(SimTool, ShortDumpsMarkOnlyTheirDwordsPresent) {
  CORVANA_REQUIRE_CORPUS(CorpusPath(L"pci"));
  ASSERT_EQ(RunTool(L"load \"" + CorpusPath(L"pci\\mobile-6series-sata-only-64b.txt") + L"\"").exitCode, 0u)
      << m_output;
  EXPECT_EQ(InstalledValueNames(), (std::vector<std::wstring>{L"FA"}));
  const auto sata = InstalledFunction(L"FA");
  ASSERT_TRUE(sata);
  EXPECT_EQ(sata->PresentDwords[0], 0x0000FFFFu) << "64 bytes are dwords 0 to 15";
  EXPECT_EQ(sata->PresentDwords[1], 0u);
  EXPECT_EQ(Dword(*sata, 0), 0x1C018086u);
  // Offset 0x90 is dword 36, past the 16 given. Its bytes are zero in the record, and only the
  // clear mask bit tells them from a zero that was really dumped.
  EXPECT_EQ(Dword(*sata, 0x90), 0u);
}

TEST_F(SimTool, MalformedProfileIsReportedByLineAndInstallsNothing) {
  const ExpectedProfile& ports14 = ExpectedProfileOf("affected-ports-1-4.txt");
  // A good machine goes in first, so that a failed load which cleared or half replaced it would
  // show below.
  ASSERT_EQ(RunTool(L"load \"" + ProfilePath(ports14.wideFile) + L"\"").exitCode, 0u) << m_output;
  const auto before = InstalledFunction(L"FA");
  ASSERT_TRUE(before);

  const std::wstring bad = m_folder / L"bad.txt";
  {
    // The inner block closes this handle before the tool runs; with share mode 0 the tool could
    // not open the file while it is held.
    const FileHandle file(::CreateFileW(bad.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    // The row on the third line has 15 bytes, one short, which is where the expected message gets
    // its 3 and its 15.
    const char text[] = "# one function\n00:1f.3 SMBus: x\n00: 86 80 22 1c 03 00 80 02 04 00 05 0c 00 00 00\n";
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(file.get(), text, sizeof(text) - 1, &written, nullptr));
  }
  EXPECT_EQ(RunTool(L"load \"" + bad + L"\"").exitCode, 2u);
  const std::string name(bad.begin(), bad.end());
  EXPECT_NE(m_output.find(name + ":3: expected 16 bytes in the row, found 15"), std::string::npos) << m_output;
  // The earlier machine is still there, unchanged.
  EXPECT_EQ(InstalledValueNames(), (std::vector<std::wstring>{L"F8", L"FA", L"FB", L"FD"}));
  const auto after = InstalledFunction(L"FA");
  ASSERT_TRUE(after);
  EXPECT_EQ(Dword(*after, 0x90), ports14.w1);

  EXPECT_EQ(RunTool(L"load \"" + (m_folder / L"missing.txt") + L"\"").exitCode, 2u);
  EXPECT_NE(m_output.find("missing.txt: cannot read the file"), std::string::npos) << m_output;
  EXPECT_EQ(InstalledValueNames().size(), 4u);
}

TEST_F(SimTool, ClearRemovesTheMachine) {
  ASSERT_EQ(RunTool(L"load \"" + ProfilePath(L"other-chipset.txt") + L"\"").exitCode, 0u) << m_output;
  ASSERT_FALSE(InstalledValueNames().empty());
  EXPECT_EQ(RunTool(L"clear").exitCode, 0u) << m_output;
  EXPECT_TRUE(InstalledValueNames().empty());
  EXPECT_FALSE(InstalledFunction(L"FB"));
  // An unknown command exits with 1 and the usage text, apart from the 2 given for a profile that
  // cannot be loaded.
  EXPECT_EQ(RunTool(L"frobnicate").exitCode, 1u);
  EXPECT_NE(m_output.find("usage:"), std::string::npos);
}

}  // namespace
