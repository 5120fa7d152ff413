// Which service under our name the loader may start, on the values Windows returns for it:
// image paths in the forms the service control manager stores, and service configurations.
// Junctions and per-session drive letters cannot be made under Wine; what matters about them is
// decided here: a path through a folder a user could redirect is never the one started.
#include <gtest/gtest.h>

#include <cwctype>
#include <optional>
#include <string>

#include "DriverService.h"
#include "VornakIoctl.h"

namespace {

constexpr wchar_t kWindows[] = L"C:\\Windows";

std::wstring Folded(std::wstring text, bool upper) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(upper ? std::towupper(c) : std::towlower(c));
  return text;
}

// The copy's file name as the loader writes it, and in the cases a path may spell it.
const std::wstring kName = kDriverCopyName;
const std::wstring kLower = Folded(kName, false);
const std::wstring kUpper = Folded(kName, true);
const std::wstring kCopy = L"c:\\windows\\system32\\drivers\\" + kLower;

TEST(DriverService, KernelImageFileResolvesTheFormsTheKernelUnderstands) {
  struct Case {
    std::wstring imagePath;
    const wchar_t* windows;
    std::optional<std::wstring> file;
  };
  const Case cases[] = {
      {L"\\SystemRoot\\System32\\drivers\\" + kName, kWindows, kCopy},
      {L"\\systemroot\\SYSTEM32\\DRIVERS\\" + kUpper, kWindows, kCopy},
      {L"System32\\drivers\\" + kName, kWindows, kCopy},
      {L"system32\\DRIVERS\\" + kLower, L"C:\\WINDOWS\\", kCopy},
      {L"\\??\\C:\\Windows\\System32\\drivers\\" + kName, kWindows, kCopy},
      {L"C:\\WINDOWS\\system32\\drivers\\" + kName, kWindows, kCopy},
      {L"\\SystemRoot\\System32\\drivers\\" + kName, L"D:\\WinNT", L"d:\\winnt\\system32\\drivers\\" + kLower},
      {L"C:\\Users\\bob\\Downloads\\Corvana\\Vornak.sys", kWindows, L"c:\\users\\bob\\downloads\\corvana\\vornak.sys"},
      // Forms that name some other file than they seem to, or that the loader cannot vouch for.
      {L"\\SystemRoot\\System32\\drivers\\..\\..\\..\\Users\\bob\\" + kName, kWindows, std::nullopt},
      {L"\\SystemRoot\\System32\\.\\drivers\\" + kName, kWindows, std::nullopt},
      {L"\\SystemRoot\\System32\\drivers\\\\" + kName, kWindows, std::nullopt},
      {L"\\SystemRoot\\System32/drivers/" + kName, kWindows, std::nullopt},
      {L"\\??\\UNC\\server\\share\\" + kName, kWindows, std::nullopt},
      {L"\\\\server\\share\\" + kName, kWindows, std::nullopt},
      {L"\\\\?\\C:\\Windows\\System32\\drivers\\" + kName, kWindows, std::nullopt},
      {L"\\Device\\HarddiskVolume2\\Windows\\System32\\drivers\\" + kName, kWindows, std::nullopt},
      {L"\\GLOBAL??\\C:\\Windows\\System32\\drivers\\" + kName, kWindows, std::nullopt},
      {L"C:Windows\\System32\\drivers\\" + kName, kWindows, std::nullopt},
      {L"", kWindows, std::nullopt},
      {L"\\SystemRoot\\System32\\drivers\\" + kName, L"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "image path " << testing::PrintToString(std::wstring(c.imagePath)));
    EXPECT_EQ(KernelImageFile(c.imagePath, c.windows), c.file);
  }
}

TEST(DriverService, OnlyOurCopyInTheDriversFolderIsTheProtectedImage) {
  struct Case {
    std::wstring imagePath;
    bool protectedImage;
  };
  const Case cases[] = {
      {kDriverImagePath, true},
      {L"System32\\drivers\\" + kName, true},
      {L"\\??\\c:\\windows\\system32\\drivers\\" + kLower, true},
      // The checked file beside a program unpacked by a user: any folder on that path could be a
      // junction by the time the kernel opens it.
      {L"C:\\Users\\bob\\Downloads\\Corvana\\Vornak.sys", false},
      {L"\\??\\C:\\Users\\bob\\Downloads\\Corvana\\Vornak.sys", false},
      {L"C:\\Program Files\\Corvana\\Vornak.sys", false},
      // The same names on a drive letter that is not the system's, which the kernel and the
      // administrator's session may resolve differently.
      {L"Z:\\Windows\\System32\\drivers\\" + kName, false},
      {L"\\??\\Z:\\Windows\\System32\\drivers\\" + kName, false},
      // Other names and folders.
      {L"\\SystemRoot\\System32\\drivers\\" + kName + L".", false},
      {L"\\SystemRoot\\System32\\drivers\\Vornak.sys", false},
      {L"\\SystemRoot\\SysWOW64\\drivers\\" + kName, false},
      {L"\\SystemRoot\\System32\\drivers\\..\\drivers\\" + kName, false},
      {L"\\SystemRoot\\System32\\drivers\\" + kName + L"\\x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "image path " << testing::PrintToString(std::wstring(c.imagePath)));
    EXPECT_EQ(IsProtectedDriverImage(c.imagePath, kWindows), c.protectedImage);
  }
}

// The names the programs and the driver are built with come from the identity table; the
// service's name is the one the system is known by.
TEST(DriverService, TheGeneratedNamesAreThoseOfTheService) {
  const std::wstring service = L"Vornak_1_0_9";
  EXPECT_EQ(std::wstring(VORNAK_SERVICE_NAME), service);
  EXPECT_EQ(std::wstring(VORNAK_DEVICE_NAME), L"\\Device\\" + service);
  EXPECT_EQ(std::wstring(VORNAK_DOS_DEVICE_NAME), L"\\DosDevices\\" + service);
  EXPECT_EQ(std::wstring(VORNAK_USER_DEVICE_PATH), L"\\\\.\\" + service);
  EXPECT_EQ(kName, service + L".sys");
  EXPECT_EQ(std::wstring(kDriverImagePath), L"\\SystemRoot\\System32\\drivers\\" + service + L".sys");
}

TEST(DriverService, TheRegisteredImagePathHasNoDriveLetterAndNamesTheCopy) {
  EXPECT_EQ(std::wstring(kDriverImagePath).find(L':'), std::wstring::npos);
  EXPECT_EQ(KernelImageFile(kDriverImagePath, kWindows), kCopy);
  EXPECT_EQ(std::wstring(kDriverImagePath).substr(std::wstring(kDriverImagePath).rfind(L'\\') + 1), kDriverCopyName);
}

// SERVICE_WIN32_OWN_PROCESS, SERVICE_FILE_SYSTEM_DRIVER, and the start types.
constexpr uint32_t kOwnProcess = 0x10, kFileSystemDriver = 0x2;
constexpr uint32_t kBoot = 0, kSystem = 1, kAuto = 2, kDemand = 3, kDisabled = 4;

TEST(DriverService, OnlyOurKernelDriverServiceIsStartedAndOnlyAStaleOneRemoved) {
  struct Case {
    const char* what;
    std::optional<DriverServiceConfig> config;
    bool start;
    bool remove;
  };
  const Case cases[] = {
      {"ours, on demand", DriverServiceConfig{kServiceKernelDriver, kDemand, kDriverImagePath}, true, true},
      // An administrator's start type other than on demand is kept: never deleted to be made anew.
      {"ours, disabled", DriverServiceConfig{kServiceKernelDriver, kDisabled, kDriverImagePath}, true, false},
      {"ours, set to start automatically", DriverServiceConfig{kServiceKernelDriver, kAuto, kDriverImagePath}, true,
       false},
      {"ours, at boot", DriverServiceConfig{kServiceKernelDriver, kBoot, L"System32\\DRIVERS\\" + kName}, true, false},
      {"ours, at system start", DriverServiceConfig{kServiceKernelDriver, kSystem, kDriverImagePath}, true, false},
      {"another driver file", DriverServiceConfig{kServiceKernelDriver, kDemand, L"C:\\Tools\\Vornak.sys"}, false,
       false},
      {"another driver file, automatic",
       DriverServiceConfig{kServiceKernelDriver, kAuto, L"\\??\\C:\\Tools\\other.sys"}, false, false},
      {"the checked file itself", DriverServiceConfig{kServiceKernelDriver, kSystem, L"C:\\Users\\bob\\Vornak.sys"},
       false, false},
      {"a program under our name", DriverServiceConfig{kOwnProcess, kDemand, L"C:\\Tools\\service.exe"}, false, false},
      {"a program registered with our image", DriverServiceConfig{kOwnProcess, kDemand, kDriverImagePath}, false,
       false},
      {"a file system driver with our image", DriverServiceConfig{kFileSystemDriver, kDemand, kDriverImagePath}, false,
       false},
      {"kernel driver plus other type bits",
       DriverServiceConfig{kServiceKernelDriver | 0x100, kDemand, kDriverImagePath}, false, false},
      {"no image path", DriverServiceConfig{kServiceKernelDriver, kDemand, L""}, false, false},
      {"configuration unreadable", std::nullopt, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(MayStartService(c.config, kWindows), c.start);
    EXPECT_EQ(MayRemoveService(c.config, kWindows), c.remove);
    if (c.config) {
      EXPECT_EQ(IsOurDriverService(*c.config, kWindows), c.start);
    }
  }
}

}  // namespace
