// The Vornak driver itself, loaded by Wine's driver host: reads served from the installed
// machine, a barrage of malformed requests that must all fail without writing a byte, access
// control, and clean unloading of both builds.
#include <gtest/gtest.h>
#include <windows.h>
// after windows.h
#include <tlhelp32.h>

#include <array>
#include <optional>
#include <random>
#include <vector>

#include "ReadPciConfig.h"
#include "VornakIoctl.h"
#include "Corpus.h"
#include "ExpectedProfiles.h"
#include "VornakTestSupport.h"

using namespace vornak_test;

namespace {

class SimulatedDevice : public ::testing::Test {
 protected:
  static inline const ExpectedProfile& kPorts14 = ExpectedProfileOf("affected-ports-1-4.txt");

  void SetUp() override {
    ASSERT_EQ(InstallProfileFile(ProfilePath(kPorts14.wideFile)), "");
    ASSERT_TRUE(RunDriver(SimulatedDriverPath()));
    m_device = OpenVornakDevice();
    ASSERT_TRUE(m_device) << "error " << ::GetLastError();
  }
  void TearDown() override {
    m_device.reset();
    RemoveVornakService();
  }

  std::optional<DWORD> Read(DWORD address, DWORD offset) {
    DWORD value = 0xEEEEEEEE;
    if (!ReadPciConfig(m_device.get(), address, offset, &value)) {
      EXPECT_EQ(value, 0xEEEEEEEEu) << "a failed read changed the output";
      return std::nullopt;
    }
    return value;
  }

  FileHandle m_device;
};

TEST_F(SimulatedDevice, ServesTheInstalledMachine) {
  struct Expected {
    DWORD address, offset;
    std::optional<DWORD> value;
  };
  const std::optional<DWORD> fails;
  // The profile's identification, revision (ISA bridge 0601) and port words as its table row gives
  // them; the LPC controller's ids, an empty dword, and functions that are not there.
  const Expected ports14[] = {{0xFB, 0, kPorts14.identification},
                              {0xF8, 8, 0x06010000u | kPorts14.revision},
                              {0xFA, 0x90, kPorts14.w1},
                              {0xFD, 0x90, kPorts14.w2},
                              {0xF8, 0, 0x1C448086},
                              {0xFA, 0xFC, 0},
                              {0x00, 0, fails},
                              {0xFC, 0, fails}};
  for (const Expected& e : ports14) {
    SCOPED_TRACE(testing::Message() << std::hex << e.address << "/" << e.offset);
    EXPECT_EQ(Read(e.address, e.offset), e.value);
  }
  // The driver reads the machine on every request: a new one takes effect at once. This one
  // has only 64 bytes of function 31:2, so the port word cannot be read.
  CORVANA_REQUIRE_CORPUS(CorpusPath(L"pci"));
  ASSERT_EQ(InstallProfileFile(CorpusPath(L"pci\\mobile-6series-sata-only-64b.txt")), "");
  const Expected mobile[] = {
      {0xFA, 0, 0x1C018086}, {0xFA, 0x3C, 0x0000020B}, {0xFA, 0x40, fails}, {0xFA, 0x90, fails}, {0xFB, 0, fails}};
  for (const Expected& e : mobile) {
    SCOPED_TRACE(testing::Message() << "mobile " << std::hex << e.address << "/" << e.offset);
    EXPECT_EQ(Read(e.address, e.offset), e.value);
  }
}

// One raw request; the output area is a sentinel-filled buffer of which `outputLength` bytes
// are offered to the driver.
struct Outcome {
  BOOL ok;
  DWORD returned;
  bool outputUntouched;
};

// Processes that host kernel drivers: Wine's winedevice.exe (none on Windows, where drivers
// live in the kernel).
std::vector<DWORD> DriverHosts() {
  std::vector<DWORD> hosts;
  const KernelHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry))
    if (_wcsicmp(entry.szExeFile, L"winedevice.exe") == 0) hosts.push_back(entry.th32ProcessID);
  return hosts;
}

bool IsAlive(DWORD processId) {
  const KernelHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
  DWORD exitCode = 0;
  return process && ::GetExitCodeProcess(process.get(), &exitCode) && exitCode == STILL_ACTIVE;
}

Outcome Send(HANDLE device, DWORD code, const std::vector<unsigned char>& input, DWORD outputLength) {
  std::array<unsigned char, 32> output;
  output.fill(0xA5);
  DWORD returned = 0;
  const BOOL ok = ::DeviceIoControl(device, code, input.empty() ? nullptr : const_cast<unsigned char*>(input.data()),
                                    static_cast<DWORD>(input.size()), outputLength ? output.data() : nullptr,
                                    outputLength, &returned, nullptr);
  bool untouched = true;
  for (const unsigned char byte : output) untouched = untouched && byte == 0xA5;
  return {ok, returned, untouched};
}

std::vector<unsigned char> Request(DWORD address, DWORD offset) {
  std::vector<unsigned char> bytes(8);
  for (int i = 0; i < 4; ++i) {
    bytes[i] = static_cast<unsigned char>(address >> (8 * i));
    bytes[4 + i] = static_cast<unsigned char>(offset >> (8 * i));
  }
  return bytes;
}

TEST_F(SimulatedDevice, MalformedRequestsFailAndWriteNothing) {
  std::mt19937 random(20240611);
  auto any = [&](DWORD below) { return std::uniform_int_distribution<DWORD>(0, below - 1)(random); };
  auto bytes = [&](size_t count) {
    std::vector<unsigned char> v(count);
    for (auto& b : v) b = static_cast<unsigned char>(any(256));
    return v;
  };
  const DWORD read = IOCTL_VORNAK_READ_PCI_CONFIG;
  const std::vector<DWORD> hostsBefore = DriverHosts();
  if (IsWine()) {
    ASSERT_FALSE(hostsBefore.empty());
  }
  // Each request fails with the error of its kind, returns nothing and leaves the output alone:
  // an unknown code is an invalid function, a malformed read an invalid parameter, and a read
  // of a function the machine lacks a missing device.
  constexpr DWORD kUnknownCode = ERROR_INVALID_FUNCTION;
  constexpr DWORD kMalformed = ERROR_INVALID_PARAMETER;
  constexpr DWORD kNoSuchFunction = 433;  // ERROR_NO_SUCH_DEVICE, which MinGW's headers lack
  auto refused = [&](DWORD expectedError, DWORD code, const std::vector<unsigned char>& input, DWORD outputLength) {
    const Outcome outcome = Send(m_device.get(), code, input, outputLength);
    const DWORD error = ::GetLastError();
    EXPECT_FALSE(outcome.ok) << std::hex << "code " << code << " in " << input.size() << " out " << outputLength;
    EXPECT_EQ(error, expectedError) << std::hex << "code " << code << " in " << input.size() << " out " << outputLength;
    EXPECT_EQ(outcome.returned, 0u) << std::hex << "code " << code;
    EXPECT_TRUE(outcome.outputUntouched) << std::hex << "code " << code << " in " << input.size();
  };
  auto unknownCode = [&](DWORD code, const std::vector<unsigned char>& input, DWORD out) {
    refused(kUnknownCode, code, input, out);
  };
  auto expectRefused = [&](DWORD code, const std::vector<unsigned char>& input, DWORD out) {
    refused(kMalformed, code, input, out);
  };

  // Other codes: neighbours of ours (method, access, function, device type) and random ones.
  // File-system control codes (device type 9) are left out: Windows routes them elsewhere.
  const DWORD neighbours[] = {read ^ 1u,       read ^ 2u, read ^ 3u,   read ^ 0x4000u,
                              read ^ 0xC000u,  read + 4u, read - 4u,   read + 0x10000u,
                              read - 0x10000u, 0u,        0xFFFFFFFFu, 0x00226144u};
  for (const DWORD code : neighbours)
    for (DWORD out = 0; out <= 16; out += 4) unknownCode(code, Request(0xFB, 0), out);
  for (int i = 0; i < 1500; ++i) {
    DWORD code = static_cast<DWORD>(random());
    if (code == read || (code >> 16) == 9) continue;
    unknownCode(code, bytes(any(17)), any(17));
  }
  // Our code with every wrong input length, random contents, every output length.
  for (DWORD in = 0; in <= 16; ++in) {
    if (in == 8) continue;
    for (DWORD out = 0; out <= 16; ++out) expectRefused(read, bytes(in), out);
  }
  // A well-formed request with an output too small for a dword.
  for (DWORD out = 0; out < 4; ++out) expectRefused(read, Request(0xFB, 0), out);
  // Addresses beyond bus 0 and offsets that are unaligned or outside the 256 bytes.
  const DWORD badAddresses[] = {0x100, 0x1FB, 0xFFFF, 0x800000FB, 0xFFFFFFFF};
  for (const DWORD address : badAddresses)
    for (DWORD out = 4; out <= 16; out += 4) expectRefused(read, Request(address, 0), out);
  for (DWORD offset = 1; offset < 0x100; offset += 4) {
    expectRefused(read, Request(0xFB, offset), 4);
    expectRefused(read, Request(0xFB, offset + 1), 4);
    expectRefused(read, Request(0xFB, offset + 2), 4);
  }
  for (const DWORD offset : {0x100ul, 0x104ul, 0x1000ul, 0x80000000ul, 0xFFFFFFFCul})
    expectRefused(read, Request(0xFB, offset), 4);
  for (int i = 0; i < 1000; ++i) {
    const DWORD address = 0x100 + any(0x7FFFFF00);
    expectRefused(read, Request(address, any(64) * 4), 4 + any(13));
  }
  // Random 8-byte requests: whatever fails must fail cleanly; whatever decodes as a valid read
  // of a present function may succeed, and then exactly 4 bytes come back.
  for (int i = 0; i < 1000; ++i) {
    const std::vector<unsigned char> input = bytes(8);
    const DWORD address = input[0] | input[1] << 8 | input[2] << 16 | static_cast<DWORD>(input[3]) << 24;
    const DWORD offset = input[4] | input[5] << 8 | input[6] << 16 | static_cast<DWORD>(input[7]) << 24;
    if (address <= 0xFF && offset <= 0xFC && offset % 4 == 0) continue;
    expectRefused(read, input, 4 + any(13));
  }
  // Well-formed reads of functions the machine does not have.
  for (const DWORD address : {0x00ul, 0x08ul, 0xF9ul, 0xFCul, 0xFFul}) {
    refused(kNoSuchFunction, read, Request(address, 0), 4);
  }

  // Still serving, with every driver host still alive.
  EXPECT_EQ(Read(0xFB, 0), std::optional<DWORD>(0x1C228086));
  EXPECT_EQ(QueryVornakService().state, static_cast<DWORD>(SERVICE_RUNNING));
  for (const DWORD host : hostsBefore) EXPECT_TRUE(IsAlive(host)) << "driver host " << host << " is gone";
}

TEST_F(SimulatedDevice, ValidReadWritesExactlyOneDword) {
  std::array<unsigned char, 16> output;
  output.fill(0xA5);
  std::vector<unsigned char> input = Request(0xFB, 0);
  DWORD returned = 0;
  ASSERT_TRUE(::DeviceIoControl(m_device.get(), IOCTL_VORNAK_READ_PCI_CONFIG, input.data(), 8, output.data(), 16,
                                &returned, nullptr));
  EXPECT_EQ(returned, 4u);
  const std::array<unsigned char, 16> expected = {0x86, 0x80, 0x22, 0x1C, 0xA5, 0xA5, 0xA5, 0xA5,
                                                  0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5};
  EXPECT_EQ(output, expected);
}

TEST_F(SimulatedDevice, OtherOperationsOnTheDeviceFail) {
  char buffer[16] = {};
  DWORD done = 0;
  EXPECT_FALSE(::ReadFile(m_device.get(), buffer, sizeof(buffer), &done, nullptr));
  EXPECT_FALSE(::WriteFile(m_device.get(), buffer, sizeof(buffer), &done, nullptr));
  EXPECT_EQ(done, 0u);
}

// On Windows only administrators and SYSTEM may open the device. Wine does not check device
// security on open, so there the test has nothing to observe.
TEST_F(SimulatedDevice, RefusesCallersWithoutAdministratorRights) {
  if (IsWine()) GTEST_SKIP() << "Wine does not apply device security descriptors when a device is opened";
  KernelHandle token;
  ASSERT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_ALL_ACCESS, token.put()));
  BYTE admins[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof(admins);
  ASSERT_TRUE(::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &size));
  SID_AND_ATTRIBUTES disabled{admins, 0};
  KernelHandle restricted;
  ASSERT_TRUE(::CreateRestrictedToken(token.get(), 0, 1, &disabled, 0, nullptr, 0, nullptr, restricted.put()));
  KernelHandle impersonation;
  ASSERT_TRUE(::DuplicateToken(restricted.get(), SecurityImpersonation, impersonation.put()));
  ASSERT_TRUE(::SetThreadToken(nullptr, impersonation.get()));
  const FileHandle denied = OpenVornakDevice();
  const DWORD error = ::GetLastError();
  ::RevertToSelf();
  EXPECT_FALSE(denied);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

// Stopping the service unloads the driver: its device disappears, and it can be loaded again.
TEST(DriverBuilds, BothBuildsLoadServeAndUnloadCleanly) {
  const ExpectedProfile& port3 = ExpectedProfileOf("affected-disk-port3.txt");
  ASSERT_EQ(InstallProfileFile(ProfilePath(port3.wideFile)), "");
  for (const bool simulated : {true, false}) {
    SCOPED_TRACE(simulated ? "simulated build" : "hardware build");
    for (int round = 0; round < 2; ++round) {
      ASSERT_TRUE(RunDriver(simulated ? SimulatedDriverPath() : HardwareDriverPath()));
      {
        const FileHandle device = OpenVornakDevice();
        ASSERT_TRUE(device) << "error " << ::GetLastError();
        DWORD value = 0xEEEEEEEE;
        const BOOL ok = ReadPciConfig(device.get(), 0xFB, 0, &value);
        if (simulated) {
          EXPECT_TRUE(ok);
          EXPECT_EQ(value, port3.identification);
        } else if (IsWine()) {
          // Wine has no PCI bus behind the HAL: the read fails and leaves the output alone.
          EXPECT_FALSE(ok);
          EXPECT_EQ(value, 0xEEEEEEEEu);
        }
      }
      ASSERT_TRUE(StopVornakService());
      const FileHandle gone = OpenVornakDevice();
      EXPECT_FALSE(gone) << "the device outlived its driver";
    }
  }
  RemoveVornakService();
}

}  // namespace
