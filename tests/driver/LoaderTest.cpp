// CIoDriver against Wine's real service control manager and our simulated driver. Each test
// copies the probe program (vornak-loader-probe, built like the scanner's start-up) into its own
// folder, with or without the driver file beside it, and sets up the service state it needs.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "ExpectedProfiles.h"
#include "VornakTestSupport.h"

using namespace vornak_test;

namespace {

constexpr DWORD kExitOpened = 10;

using Report = std::map<std::string, std::string>;

Report ParseReport(const std::string& text) {
  Report report;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (const size_t equals = line.find('='); equals != std::string::npos)
      report[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return report;
}

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// The machine every loader test serves, and a dword as the probe reports it: 8 upper-case hex digits.
const ExpectedProfile& kMachine = ExpectedProfileOf("affected-disk-port3.txt");
std::string ReportedDword(uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(value));
  return text;
}

std::wstring ProbeProgram() { return BuildPath("tests/driver/vornak-loader-probe.exe"); }

class Loader : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(RemoveVornakService());
    ASSERT_EQ(InstallProfileFile(ProfilePath(kMachine.wideFile)), "");
  }
  void TearDown() override { RemoveVornakService(); }

  // Puts the probe (named `exeName`) and, when asked, the simulated driver into `folder`, runs
  // it and returns its report.
  Report RunProbe(const std::wstring& folder, bool withDriver, DWORD& exitCode,
                  const std::wstring& exeName = L"vornak-loader-probe.exe") {
    EXPECT_TRUE(CopyInto(ProbeProgram(), folder + L"\\" + exeName));
    if (withDriver) {
      EXPECT_TRUE(CopyInto(SimulatedDriverPath(), folder + L"\\" + NativeDriverFile()));
    }
    const std::wstring reportPath = m_reports / L"report.txt";
    ::DeleteFileW(reportPath.c_str());
    // The probe inherits the trace's file: the loader marks each of its failed attempts there. It
    // runs elevated, so the file is beside it, the only place it writes a trace to.
    m_tracePath = folder + L"\\start.trace";
    ::DeleteFileW(TracePath().c_str());
    ::SetEnvironmentVariableW(L"CORVANA_TRACE", TracePath().c_str());
    const ProcessResult result = RunProgram(folder + L"\\" + exeName, L"\"" + reportPath + L"\"");
    ::SetEnvironmentVariableW(L"CORVANA_TRACE", nullptr);
    EXPECT_TRUE(result.finished) << "the probe did not end";
    exitCode = result.exitCode;
    return ParseReport(ReadText(reportPath));
  }

  // How a start ends when the driver cannot be brought in: exit code 0 once the gate message has
  // been answered. `elapsed` is the time from the start to the message, in milliseconds.
  static void ExpectFailedStartEnding(const Report& report, DWORD exitCode, long long& elapsed) {
    EXPECT_EQ(exitCode, 0u) << "exit(0) after OK";
    ExpectGateMessage(report, "vornak-loader-probe");
    ASSERT_TRUE(report.count("start") && report.count("box_tick"));
    elapsed = std::stoll(report.at("box_tick")) - std::stoll(report.at("start"));
  }

  static void ExpectGateMessage(const Report& report, const std::string& caption) {
    EXPECT_EQ(report.count("opened"), 0u);
    ASSERT_EQ(report.count("box_text"), 1u) << "no message box was shown";
    EXPECT_EQ(report.at("box_text"), "Driver can't Load !");
    EXPECT_EQ(report.at("box_caption"), caption);
  }

  const std::wstring& TracePath() const { return m_tracePath; }

  // How many times the last probe's trace carries the mark `stage`.
  int TraceMarks(const std::string& stage) const {
    const std::string trace = ReadText(TracePath());
    const std::string mark = "\t" + stage;
    int count = 0;
    for (size_t at = trace.find(mark); at != std::string::npos; at = trace.find(mark, at + 1)) ++count;
    return count;
  }
  // How many times the last probe's trace says an attempt to bring in the driver failed.
  int FailedAttempts() const { return TraceMarks("driver attempt failed"); }

  TempFolder m_reports;
  std::wstring m_tracePath;  // beside the last probe run
};

TEST_F(Loader, MissingDriverFileFailsAfterFourAttemptsWithTheGateMessage) {
  const TempFolder folder;
  DWORD exitCode = 99;
  const Report report = RunProbe(folder.path(), /*withDriver=*/false, exitCode);
  long long elapsed = 0;
  ASSERT_NO_FATAL_FAILURE(ExpectFailedStartEnding(report, exitCode, elapsed));
  // Exactly four attempts, with pauses of 0, 100, 200 and 300 ms between them. The count comes
  // from the trace, not from an upper bound on the time, which a loaded machine can exceed.
  EXPECT_EQ(FailedAttempts(), 4);
  EXPECT_GE(elapsed, 600);
  EXPECT_FALSE(QueryVornakService().exists) << "nothing is installed without a driver file";
}

// A file under the driver's name that is no driver: no attempt registers it, since it is none of
// the drivers released with the program; after four attempts the gate message, and nothing stays.
TEST_F(Loader, FileThatIsNoDriverFailsToStartAndLeavesNoServiceBehind) {
  const TempFolder folder;
  const std::wstring fake = folder / NativeDriverFile();
  {
    const std::string text = "This text stands where the driver should be.\r\n";
    const FileHandle file(
        ::CreateFileW(fake.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file);
    DWORD written = 0;
    ::WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  }
  ASSERT_TRUE(CreateVornakService(fake));
  EXPECT_FALSE(StartVornakService()) << "the system starts a file that is no driver";
  ASSERT_TRUE(RemoveVornakService());

  DWORD exitCode = 99;
  const Report report = RunProbe(folder.path(), /*withDriver=*/false, exitCode);
  long long elapsed = 0;
  ASSERT_NO_FATAL_FAILURE(ExpectFailedStartEnding(report, exitCode, elapsed));
  EXPECT_EQ(FailedAttempts(), 4);
  EXPECT_GE(elapsed, 600) << "four attempts, with pauses of 0, 100, 200 and 300 ms";
  EXPECT_FALSE(QueryVornakService().exists) << "the failed service is removed";
  EXPECT_FALSE(OpenVornakDevice());
  EXPECT_EQ(ReadText(fake), "This text stands where the driver should be.\r\n") << "the file is left as it was";
}

void WriteBytes(const std::wstring& path, const std::string& bytes) {
  std::ofstream(std::filesystem::path(path), std::ios::binary | std::ios::trunc) << bytes;
}

// Files under the driver's name that were not released with the program: the simulated driver
// with one byte of its code changed, and another valid program image. Neither is registered or
// started; a stopped service an earlier run left, pointing at a released driver elsewhere, is
// neither pointed at the file nor removed.
TEST_F(Loader, DriverFileNotReleasedWithTheProgramIsNeverRegistered) {
  const std::string released = ReadText(SimulatedDriverPath());
  ASSERT_GT(released.size(), 1024u);
  std::string changed = released;
  changed[changed.size() / 2] = static_cast<char>(changed[changed.size() / 2] ^ 0x01);
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {{"one byte of code changed", changed}, {"another program's image", ReadText(ProbeProgram())}};

  const TempFolder earlier;
  const std::wstring earlierDriver = earlier / NativeDriverFile();
  ASSERT_TRUE(CopyInto(SimulatedDriverPath(), earlierDriver));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(RemoveVornakService());
    ASSERT_TRUE(CreateVornakService(earlierDriver));
    const TempFolder folder;
    WriteBytes(folder / NativeDriverFile(), c.bytes);

    DWORD exitCode = 99;
    const Report report = RunProbe(folder.path(), /*withDriver=*/false, exitCode);
    long long elapsed = 0;
    ASSERT_NO_FATAL_FAILURE(ExpectFailedStartEnding(report, exitCode, elapsed));
    EXPECT_EQ(TraceMarks("driver file refused"), 4) << "each attempt refuses the file";
    const ServiceInfo service = QueryVornakService();
    ASSERT_TRUE(service.exists) << "the earlier service was removed";
    EXPECT_EQ(service.binaryPath, earlierDriver) << "the earlier service was pointed elsewhere";
    EXPECT_NE(service.state, static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_FALSE(OpenVornakDevice());
    EXPECT_EQ(ReadText(folder / NativeDriverFile()), c.bytes) << "the file is left as it was";
  }
}

// The kernel is given the checked bytes, not the path beside the program: the service names the
// loader's copy in the drivers folder, by a path without a drive letter, and the copy holds
// exactly the file beside the program.
TEST_F(Loader, InstallsStartsAndOpensTheCopyOfTheCheckedDriverWhenNoServiceExists) {
  const TempFolder folder;
  DWORD exitCode = 0;
  const Report report = RunProbe(folder.path(), /*withDriver=*/true, exitCode);
  EXPECT_EQ(exitCode, kExitOpened);
  EXPECT_EQ(report.count("box_text"), 0u);
  const std::wstring driverPath = folder / NativeDriverFile();
  EXPECT_EQ(report.at("file"), Narrow(NativeDriverFile()));
  EXPECT_EQ(report.at("path"), Narrow(driverPath)) << "the file checked is the one beside the program";
  EXPECT_EQ(report.at("access_is_device"), "1");
  // The profile's identification and first port word.
  EXPECT_EQ(report.at("read_fb_0"), ReportedDword(kMachine.identification));
  EXPECT_EQ(report.at("read_fa_90"), ReportedDword(kMachine.w1));

  const ServiceInfo service = QueryVornakService();
  ASSERT_TRUE(service.exists);
  EXPECT_EQ(service.type, static_cast<DWORD>(SERVICE_KERNEL_DRIVER));
  EXPECT_EQ(service.startType, static_cast<DWORD>(SERVICE_DEMAND_START));
  EXPECT_EQ(service.binaryPath, kRegisteredImagePath);
  EXPECT_EQ(service.state, static_cast<DWORD>(SERVICE_RUNNING)) << "left running after the program ended";
  // Compared as a whole: a mismatch printed byte by byte would bury the message.
  EXPECT_TRUE(ReadText(DriverCopyFile()) == ReadText(driverPath)) << "the copy holds other bytes than the checked file";
}

TEST_F(Loader, RunningDriverIsOpenedWithoutTouchingTheService) {
  const TempFolder first, second;
  ASSERT_TRUE(CopyInto(SimulatedDriverPath(), first / NativeDriverFile()));
  ASSERT_TRUE(CreateVornakService(first / NativeDriverFile()));
  ASSERT_TRUE(StartVornakService());
  const ServiceInfo before = QueryVornakService();

  DWORD exitCode = 0;
  const Report report = RunProbe(second.path(), /*withDriver=*/true, exitCode);
  EXPECT_EQ(exitCode, kExitOpened);
  EXPECT_EQ(report.at("read_fb_0"), ReportedDword(kMachine.identification));
  const ServiceInfo after = QueryVornakService();
  // Removing and re-creating would have registered the second folder and a new driver host.
  EXPECT_EQ(after.binaryPath, first / NativeDriverFile());
  EXPECT_EQ(after.state, static_cast<DWORD>(SERVICE_RUNNING));
  EXPECT_EQ(after.processId, before.processId);
}

// A service of ours left stopped (after a reboot), whatever its start type: started as it is
// registered, from a copy written anew from the checked file. What stood in the copy's place
// before (here a text) is never what the kernel loads.
TEST_F(Loader, StoppedServiceOfOursIsStartedFromTheCheckedBytes) {
  for (const DWORD startType : {SERVICE_DEMAND_START, SERVICE_AUTO_START}) {
    SCOPED_TRACE(testing::Message() << "start type " << startType);
    ASSERT_TRUE(RemoveVornakService());
    WriteBytes(DriverCopyFile(), "Not the driver that was checked.\r\n");
    ASSERT_TRUE(CreateVornakService(kRegisteredImagePath, startType));
    const TempFolder folder;
    DWORD exitCode = 0;
    const Report report = RunProbe(folder.path(), /*withDriver=*/true, exitCode);
    EXPECT_EQ(exitCode, kExitOpened);
    EXPECT_EQ(report.at("read_fa_90"), ReportedDword(kMachine.w1));
    const ServiceInfo service = QueryVornakService();
    EXPECT_EQ(service.binaryPath, kRegisteredImagePath);
    EXPECT_EQ(service.startType, startType) << "the service is kept as it was registered";
    EXPECT_EQ(service.state, static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_TRUE(ReadText(DriverCopyFile()) == ReadText(folder / NativeDriverFile()))
        << "the copy is not the checked file";
  }
}

// A service under our name that is not ours: another driver file (a released driver that would
// start and serve the device), in either start type; the driver file beside the program itself,
// as a path the kernel would open anew; a program service, even one naming our copy. None is
// started, changed or removed, and the user gets the gate message.
TEST_F(Loader, ServiceUnderOurNameThatIsNotOursIsLeftAsItIs) {
  const TempFolder other;
  const std::wstring otherDriver = other / NativeDriverFile();
  ASSERT_TRUE(CopyInto(SimulatedDriverPath(), otherDriver));
  const TempFolder folder;
  const struct {
    const char* name;
    std::wstring path;
    DWORD startType;
    DWORD serviceType;
  } cases[] = {
      {"another driver file, on demand", otherDriver, SERVICE_DEMAND_START, SERVICE_KERNEL_DRIVER},
      {"another driver file, automatic", otherDriver, SERVICE_AUTO_START, SERVICE_KERNEL_DRIVER},
      {"the file beside the program", folder / NativeDriverFile(), SERVICE_DEMAND_START, SERVICE_KERNEL_DRIVER},
      {"a program service", ProbeProgram(), SERVICE_DEMAND_START, SERVICE_WIN32_OWN_PROCESS},
      {"a program service naming our copy", kRegisteredImagePath, SERVICE_DEMAND_START, SERVICE_WIN32_OWN_PROCESS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(RemoveVornakService());
    ASSERT_TRUE(CreateVornakService(c.path, c.startType, c.serviceType));
    ASSERT_EQ(QueryVornakService().binaryPath, c.path);

    DWORD exitCode = 99;
    const Report report = RunProbe(folder.path(), /*withDriver=*/true, exitCode);
    long long elapsed = 0;
    ExpectFailedStartEnding(report, exitCode, elapsed);  // every case is reported, not only the first
    EXPECT_EQ(TraceMarks("driver service not ours"), 4) << "each attempt leaves the service alone";
    const ServiceInfo after = QueryVornakService();
    EXPECT_TRUE(after.exists) << "the service was removed";
    EXPECT_EQ(after.type, c.serviceType);
    EXPECT_EQ(after.startType, c.startType);
    EXPECT_EQ(after.binaryPath, c.path);
    EXPECT_EQ(after.state, static_cast<DWORD>(SERVICE_STOPPED)) << "the service was started";
    EXPECT_FALSE(OpenVornakDevice());
  }
}

// folder + "\" + driver file needs more than the 260 characters of the path buffer. A cut path
// would name a file that exists here too, and must never be registered.
TEST_F(Loader, FolderTooLongForTheDriverPathFailsCleanly) {
  const std::wstring file = NativeDriverFile();
  for (const size_t overflow : {0u, 1u, 3u}) {
    SCOPED_TRACE(testing::Message() << "path of " << 260 + overflow << " characters");
    const TempFolder folder(259 - file.size() + overflow);
    ASSERT_EQ((folder / file).size(), 260 + overflow);
    const std::wstring cut = (folder / file).substr(0, 259);
    ASSERT_TRUE(CopyInto(SimulatedDriverPath(), cut));
    DWORD exitCode = 99;
    const Report report = RunProbe(folder.path(), /*withDriver=*/true, exitCode, L"p.exe");
    EXPECT_EQ(exitCode, 0u);
    ExpectGateMessage(report, "p");
    EXPECT_FALSE(QueryVornakService().exists) << "registered: " << Narrow(QueryVornakService().binaryPath);
  }
}

}  // namespace
