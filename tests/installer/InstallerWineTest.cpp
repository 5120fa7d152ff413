// The shipped installer, as `./dev dist` makes it, on 64-bit Windows (WOW64): installed, run and
// uninstalled silently as a user or an administrator's script would. The installer and the
// scanner are 32-bit programs, so both keep the autostart value in the 32-bit registry view.
//
// The shipped drivers read real hardware, which Wine does not have: before the installed
// scanner runs, the simulated x64 driver of this tree is registered and started as the driver
// service from a 64-bit program (under Wine a 32-bit program's driver service cannot load an
// x64 driver; see tests/harness/install.py), so the scanner takes its "driver already running" path.
// Every test starts from and leaves a machine without the product, its driver service and its
// autostart value.
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "Com.h"
#include "Handles.h"
#include "ShippedFiles.h"
#include "SimInstall.h"
#include "VornakTestSupport.h"

namespace {

namespace fs = std::filesystem;
using vornak_test::FromUnixPath;

constexpr wchar_t kRunKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kRunValue[] = L"Corvana";
constexpr wchar_t kUninstallKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Corvana";
// The view of the 32-bit installer and scanner, and the native one.
constexpr REGSAM kScannerView = KEY_WOW64_32KEY;
constexpr REGSAM kNativeView = KEY_WOW64_64KEY;
constexpr DWORD kProgramTimeoutMs = 60000;

// ---- paths ---------------------------------------------------------------------------------

std::wstring KnownFolder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  std::wstring result;
  if (SUCCEEDED(::SHGetKnownFolderPath(id, 0, nullptr, &path))) result = path;
  ::CoTaskMemFree(path);
  return result;
}

// The installer's place: the 32-bit Program Files folder, in a folder named for the product.
std::wstring InstallFolder() { return KnownFolder(FOLDERID_ProgramFilesX86) + L"\\Corvana"; }
// A folder the user names on the command line (/D=) instead of the default.
std::wstring ChosenFolder() { return L"C:\\Corvana chosen folder"; }
std::wstring Shortcut() { return KnownFolder(FOLDERID_CommonPrograms) + L"\\Corvana.lnk"; }
// The user guide's shortcut, beside the launcher's.
std::wstring GuideShortcut() { return KnownFolder(FOLDERID_CommonPrograms) + L"\\Corvana Guide.lnk"; }
std::wstring TestInstaller() { return FromUnixPath(INSTALLER_RELEASE_SETUP); }

// Each installed file (packaging/shipped-files.tsv, through the generated ShippedFiles.h) and the
// file of the release folder (what the zip holds) it must be a copy of.
struct PayloadFile {
  const wchar_t* installed;
  std::string source;  // Unix path
};
std::vector<PayloadFile> Payload() {
  const std::string release = INSTALLER_RELEASE_DIR;
  std::vector<PayloadFile> files;
  for (const wchar_t* name : kShippedFiles) {
    std::string unixName = fs::path(name).string();
    std::replace(unixName.begin(), unixName.end(), '\\', '/');
    files.push_back({name, release + "/" + unixName});
  }
  return files;
}

// Every file below `folder`, as sorted relative paths with backslashes.
std::vector<std::wstring> FilesBelow(const std::wstring& folder) {
  std::vector<std::wstring> files;
  std::error_code error;
  for (fs::recursive_directory_iterator it(fs::path(folder), error), end; !error && it != end; it.increment(error)) {
    if (it->is_regular_file()) files.push_back(fs::relative(it->path(), fs::path(folder)).wstring());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool SameBytes(const std::wstring& a, const std::wstring& b) {
  const std::string left = ReadBytes(a);
  return !left.empty() && left == ReadBytes(b);
}

std::wstring Lower(std::wstring text) {
  std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return static_cast<wchar_t>(::towlower(c)); });
  return text;
}

// ---- registry --------------------------------------------------------------------------------

std::optional<std::wstring> ReadString(HKEY root, const wchar_t* key, const wchar_t* name, REGSAM view = kScannerView) {
  wchar_t data[1024] = {};
  DWORD size = sizeof(data) - sizeof(wchar_t);
  DWORD type = 0;
  HKEY raw = nullptr;
  if (::RegOpenKeyExW(root, key, 0, KEY_QUERY_VALUE | view, &raw) != ERROR_SUCCESS) return std::nullopt;
  const RegKey open(raw);
  if (::RegQueryValueExW(open.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size) != ERROR_SUCCESS ||
      type != REG_SZ)
    return std::nullopt;
  return std::wstring(data);
}

bool WriteString(HKEY root, const wchar_t* key, const wchar_t* name, const std::wstring& data, REGSAM view) {
  HKEY raw = nullptr;
  if (::RegCreateKeyExW(root, key, 0, nullptr, 0, KEY_SET_VALUE | view, nullptr, &raw, nullptr) != ERROR_SUCCESS)
    return false;
  const RegKey open(raw);
  return ::RegSetValueExW(open.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                          static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

void DeleteValue(HKEY root, const wchar_t* key, const wchar_t* name, REGSAM view) {
  HKEY raw = nullptr;
  if (::RegOpenKeyExW(root, key, 0, KEY_SET_VALUE | view, &raw) != ERROR_SUCCESS) return;
  const RegKey open(raw);
  ::RegDeleteValueW(open.get(), name);
}

bool KeyExists(HKEY root, const wchar_t* key, REGSAM view) {
  HKEY raw = nullptr;
  if (::RegOpenKeyExW(root, key, 0, KEY_QUERY_VALUE | view, &raw) != ERROR_SUCCESS) return false;
  const RegKey open(raw);
  return true;
}

// Values that belong to someone else and must outlive an uninstall: another program's autostart
// value, and values named "Corvana" in the native registry view and in the user's own Run key.
struct ForeignValue {
  HKEY root;
  const wchar_t* name;
  REGSAM view;
  const wchar_t* data;
};
const ForeignValue kForeignValues[] = {
    {HKEY_LOCAL_MACHINE, L"CorvanaTestNeighbour", kScannerView, L"\"C:\\Tools\\Neighbour.exe\" /quiet"},
    {HKEY_LOCAL_MACHINE, L"Corvana", kNativeView, L"\"C:\\Elsewhere\\Pellory.exe\""},
    {HKEY_CURRENT_USER, L"Corvana", kScannerView, L"\"C:\\Users\\Pellory.exe\""},
};

// ---- processes -------------------------------------------------------------------------------

struct Exit {
  bool finished = false;
  DWORD code = 0;
};

Exit RunIn(const std::wstring& exe, const std::wstring& arguments, const std::wstring& folder) {
  std::wstring commandLine = L"\"" + exe + L"\"" + (arguments.empty() ? L"" : L" " + arguments);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        folder.empty() ? nullptr : folder.c_str(), &startup, &info))
    return {};
  const KernelHandle process(info.hProcess);
  const KernelHandle thread(info.hThread);
  Exit result;
  if (::WaitForSingleObject(process.get(), kProgramTimeoutMs) == WAIT_OBJECT_0) {
    result.finished = true;
    ::GetExitCodeProcess(process.get(), &result.code);
  } else {
    ::TerminateProcess(process.get(), 99);
  }
  return result;
}

// Processes whose executable file is named `exe`.
std::vector<KernelHandle> ProcessesNamed(const wchar_t* exe) {
  std::vector<KernelHandle> found;
  const FileHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return found;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry)) {
    if (::_wcsicmp(entry.szExeFile, exe) != 0) continue;
    if (HANDLE process = ::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, entry.th32ProcessID))
      found.emplace_back(process);
  }
  return found;
}

// Waits for every process named `exe` to end; true when they all did in time.
bool AwaitEnd(const wchar_t* exe, DWORD timeoutMs) {
  const DWORD start = ::GetTickCount();
  for (const KernelHandle& process : ProcessesNamed(exe)) {
    const DWORD spent = ::GetTickCount() - start;
    if (::WaitForSingleObject(process.get(), spent < timeoutMs ? timeoutMs - spent : 0) != WAIT_OBJECT_0) return false;
  }
  return true;
}

// Ends what a failed test may have left running: only the programs the tests started.
void EndLeftovers(const wchar_t* exe) {
  for (const KernelHandle& process : ProcessesNamed(exe)) {
    ::TerminateProcess(process.get(), 99);
    ::WaitForSingleObject(process.get(), 5000);
  }
}

template <typename Condition>
bool WaitFor(Condition condition, DWORD timeoutMs) {
  for (DWORD waited = 0;; waited += 50) {
    if (condition()) return true;
    if (waited >= timeoutMs) return false;
    ::Sleep(50);
  }
}

// The target of a shell link, read back through the shell's own link object.
std::wstring ShortcutTarget(const std::wstring& link) {
  std::wstring target;
  ComPtr<IShellLinkW> shellLink;
  if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, shellLink.put_void())))
    return target;
  ComPtr<IPersistFile> file;
  if (SUCCEEDED(shellLink->QueryInterface(IID_IPersistFile, file.put_void()))) {
    wchar_t path[MAX_PATH] = {};
    if (SUCCEEDED(file->Load(link.c_str(), STGM_READ)) &&
        SUCCEEDED(shellLink->GetPath(path, MAX_PATH, nullptr, SLGP_RAWPATH)))
      target = path;
  }
  return target;
}

// ---- the fixture -------------------------------------------------------------------------------

class InstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BOOL wow64 = FALSE;
    ASSERT_TRUE(::IsWow64Process(::GetCurrentProcess(), &wow64) && wow64) << "these tests run on 64-bit Windows";
    RemoveEverything();
    ASSERT_FALSE(fs::exists(fs::path(InstallFolder())));
    ASSERT_FALSE(ReadString(HKEY_LOCAL_MACHINE, kRunKey, kRunValue));
    ASSERT_FALSE(vornak_test::QueryVornakService().exists);
  }

  void TearDown() override { RemoveEverything(); }

  // For the shell's link object that ShortcutTarget reads.
  const ComApartment m_apartment;

  // Back to a machine without the product, by hand, whatever state a test left.
  static void RemoveEverything() {
    EndLeftovers(L"Corvana.exe");
    EndLeftovers(L"Un.exe");
    vornak_test::RemoveVornakService();
    ClearSimulatedMachine();
    DeleteValue(HKEY_LOCAL_MACHINE, kRunKey, kRunValue, kScannerView);
    for (const ForeignValue& value : kForeignValues) DeleteValue(value.root, kRunKey, value.name, value.view);
    ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kUninstallKey, kScannerView, 0);
    std::error_code ignored;
    fs::remove_all(fs::path(InstallFolder()), ignored);
    fs::remove_all(fs::path(ChosenFolder()), ignored);
    fs::remove(fs::path(Shortcut()), ignored);
    fs::remove(fs::path(GuideShortcut()), ignored);
  }

  static void Install(const std::wstring& arguments = L"/S") {
    const Exit exit = RunIn(TestInstaller(), arguments, L"");
    ASSERT_TRUE(exit.finished) << "the installer did not end";
    ASSERT_EQ(exit.code, 0u);
  }

  // The files of the payload, as copies of their sources, are in folder.
  static void ExpectPayloadIn(const std::wstring& folder) {
    for (const PayloadFile& file : Payload()) {
      EXPECT_TRUE(SameBytes(folder + L"\\" + file.installed, FromUnixPath(file.source)))
          << "in " << fs::path(folder).string() << ": " << fs::path(file.installed).string();
    }
  }

  // As from the programs list: the uninstaller hands over to a copy of itself in the temporary
  // folder (Un.exe) and ends; the copy does the work.
  static void Uninstall() {
    const Exit exit = RunIn(InstallFolder() + L"\\Uninstall.exe", L"/S", L"");
    ASSERT_TRUE(exit.finished) << "the uninstaller did not end";
    ASSERT_EQ(exit.code, 0u);
    ASSERT_TRUE(AwaitEnd(L"Un.exe", kProgramTimeoutMs)) << "the uninstaller's copy did not end";
  }

  // As the uninstaller runs in place (_?= keeps it in the installation, so that its exit code is
  // its own).
  static Exit UninstallInPlace() {
    return RunIn(InstallFolder() + L"\\Uninstall.exe", L"/S _?=" + InstallFolder(), L"");
  }

  // Upgrading over the installation and uninstalling it both end with `code`.
  static void ExpectUpgradeAndUninstallEndWith(DWORD code) {
    const Exit upgrade = RunIn(TestInstaller(), L"/S", L"");
    ASSERT_TRUE(upgrade.finished);
    EXPECT_EQ(upgrade.code, code);
    const Exit uninstall = UninstallInPlace();
    ASSERT_TRUE(uninstall.finished);
    EXPECT_EQ(uninstall.code, code);
  }

  // The installation is still there as `installed` lists its files, with its Run value and entry.
  static void ExpectInstallationKept(const std::vector<std::wstring>& installed) {
    EXPECT_EQ(FilesBelow(InstallFolder()), installed);
    EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, kRunKey, kRunValue), L"\"" + InstallFolder() + L"\\Pellory.exe\"");
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kUninstallKey, kScannerView));
  }

  static void LoadMachine(const wchar_t* profile) {
    ASSERT_EQ(vornak_test::InstallProfileFile(vornak_test::ProfilePath(profile)), "");
  }

  // The simulated x64 driver as the running driver service, registered and started by the
  // native (64-bit) service tool, as tests/harness/install.py does for the end-to-end tests.
  static void StartSimulatedDriverNatively() {
    const std::wstring sc = L"C:\\windows\\sysnative\\sc.exe";
    const std::wstring driver = FromUnixPath(INSTALLER_SIMULATED_DRIVER_X64);
    vornak_test::RemoveVornakService();
    ASSERT_TRUE(
        RunIn(sc, L"create Vornak_1_0_9 type= kernel start= demand binpath= \"" + driver + L"\"", L"").finished);
    ASSERT_TRUE(RunIn(sc, L"start Vornak_1_0_9", L"").finished);
    ASSERT_TRUE(WaitFor([] { return vornak_test::QueryVornakService().state == SERVICE_RUNNING; }, 10000))
        << "the simulated x64 driver does not run";
  }

  // What Windows does at logon: start the command of the autostart value, here from an unrelated
  // current directory. The launcher ends at once; the scanner runs on.
  static void RunAutostartCommand() {
    if (!vornak_test::OpenVornakDevice()) {
      ASSERT_NO_FATAL_FAILURE(StartSimulatedDriverNatively());
    }
    const std::optional<std::wstring> command = ReadString(HKEY_LOCAL_MACHINE, kRunKey, kRunValue);
    ASSERT_TRUE(command);
    ASSERT_GE(command->size(), 2u);
    ASSERT_EQ(command->front(), L'"');
    ASSERT_EQ(command->back(), L'"');
    const vornak_test::TempFolder elsewhere;
    const Exit exit = RunIn(command->substr(1, command->size() - 2), L"", elsewhere.path());
    ASSERT_TRUE(exit.finished) << "the launcher did not end";
  }

  static void ExpectDriverServiceRuns() {
    const vornak_test::ServiceInfo service = vornak_test::QueryVornakService();
    ASSERT_TRUE(service.exists) << "no driver service";
    EXPECT_EQ(service.state, static_cast<DWORD>(SERVICE_RUNNING));
  }
};

TEST_F(InstallerTest, SilentInstallPutsProgramsDriversSkinsGuideShortcutsAndRunValueInPlace) {
  ASSERT_NO_FATAL_FAILURE(Install());

  std::vector<std::wstring> expected = {L"Uninstall.exe"};
  for (const PayloadFile& file : Payload()) expected.push_back(file.installed);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(FilesBelow(InstallFolder()), expected);
  for (const PayloadFile& file : Payload()) {
    EXPECT_TRUE(SameBytes(InstallFolder() + L"\\" + file.installed, FromUnixPath(file.source)))
        << "installed " << fs::path(file.installed).string() << " differs from " << file.source;
  }

  EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, kRunKey, kRunValue), L"\"" + InstallFolder() + L"\\Pellory.exe\"");
  EXPECT_EQ(Lower(ShortcutTarget(Shortcut())), Lower(InstallFolder() + L"\\Pellory.exe"));
  EXPECT_TRUE(fs::is_regular_file(fs::path(InstallFolder() + L"\\Guide.html"))) << "no user guide installed";
  EXPECT_EQ(Lower(ShortcutTarget(GuideShortcut())), Lower(InstallFolder() + L"\\Guide.html"));
  EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, kUninstallKey, L"UninstallString"),
            L"\"" + InstallFolder() + L"\\Uninstall.exe\"");
  EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, kUninstallKey, L"DisplayVersion"), L"1.0.1");
  // Nothing in the view the 32-bit scanner does not read.
  EXPECT_FALSE(ReadString(HKEY_LOCAL_MACHINE, kRunKey, kRunValue, kNativeView));
  EXPECT_FALSE(vornak_test::QueryVornakService().exists) << "installing must not start the driver";
}

TEST_F(InstallerTest, InstalledLauncherOnAMachineThatNeedsNoCheckRemovesTheRunValue) {
  ASSERT_NO_FATAL_FAILURE(Install());
  ASSERT_NO_FATAL_FAILURE(LoadMachine(L"revision-5.txt"));

  ASSERT_NO_FATAL_FAILURE(RunAutostartCommand());
  ASSERT_TRUE(AwaitEnd(L"Corvana.exe", 30000)) << "the scanner did not end by itself";

  EXPECT_FALSE(ReadString(HKEY_LOCAL_MACHINE, kRunKey, kRunValue)) << "the autostart value is still there";
  // The scanner read the machine through the driver.
  ASSERT_NO_FATAL_FAILURE(ExpectDriverServiceRuns());
}

TEST_F(InstallerTest, SilentUninstallRemovesFilesServiceAndRunValueAndLeavesTheRest) {
  ASSERT_NO_FATAL_FAILURE(Install());
  // An affected machine: the scanner opens its driver, keeps its autostart value and shows its
  // window until the user closes it.
  ASSERT_NO_FATAL_FAILURE(LoadMachine(L"affected-ports-1-2.txt"));
  ASSERT_NO_FATAL_FAILURE(RunAutostartCommand());
  HWND window = nullptr;
  // The results window, not a message box of the same title: it has the verdict line.
  constexpr int kVerdictId = 1006;
  ASSERT_TRUE(WaitFor(
      [&] { return (window = ::FindWindowW(L"#32770", L"Corvana")) != nullptr && ::GetDlgItem(window, kVerdictId); },
      30000))
      << "the scanner shows no window";
  ASSERT_NO_FATAL_FAILURE(ExpectDriverServiceRuns());
  ::PostMessageW(window, WM_CLOSE, 0, 0);
  ASSERT_TRUE(AwaitEnd(L"Corvana.exe", 30000)) << "the scanner did not close";
  ASSERT_TRUE(ReadString(HKEY_LOCAL_MACHINE, kRunKey, kRunValue));
  for (const ForeignValue& value : kForeignValues)
    ASSERT_TRUE(WriteString(value.root, kRunKey, value.name, value.data, value.view));
  // The copy a scanner that installed its driver itself leaves in the native drivers folder (here
  // the driver ran already, so none was written). This 32-bit test reaches it through sysnative.
  const std::wstring driverCopy = L"C:\\windows\\sysnative\\drivers\\Vornak_1_0_9.sys";
  ASSERT_TRUE(vornak_test::CopyInto(vornak_test::SimulatedDriverPath(), driverCopy));

  ASSERT_NO_FATAL_FAILURE(Uninstall());

  EXPECT_FALSE(fs::exists(fs::path(InstallFolder())))
      << "left behind: " << ::testing::PrintToString(FilesBelow(InstallFolder()));
  EXPECT_FALSE(fs::exists(fs::path(Shortcut())));
  EXPECT_FALSE(fs::exists(fs::path(GuideShortcut()))) << "the guide's shortcut is still there";
  EXPECT_FALSE(ReadString(HKEY_LOCAL_MACHINE, kRunKey, kRunValue));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kUninstallKey, kScannerView));
  EXPECT_FALSE(vornak_test::QueryVornakService().exists) << "the driver service is still installed";
  EXPECT_FALSE(vornak_test::OpenVornakDevice()) << "the driver still runs";
  EXPECT_FALSE(fs::exists(fs::path(driverCopy))) << "the driver's copy is still there";
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kRunKey, kScannerView));
  for (const ForeignValue& value : kForeignValues) {
    EXPECT_EQ(ReadString(value.root, kRunKey, value.name, value.view), value.data)
        << "lost " << fs::path(value.name).string();
  }
}

TEST_F(InstallerTest, InstallOverARunningDriverReplacesFilesAndRetiresTheOldService) {
  ASSERT_NO_FATAL_FAILURE(Install());
  ASSERT_NO_FATAL_FAILURE(LoadMachine(L"revision-5.txt"));
  ASSERT_NO_FATAL_FAILURE(RunAutostartCommand());
  ASSERT_TRUE(AwaitEnd(L"Corvana.exe", 30000));
  ASSERT_NO_FATAL_FAILURE(ExpectDriverServiceRuns());

  ASSERT_NO_FATAL_FAILURE(Install());

  // The next scanner run installs the driver afresh from the new files.
  EXPECT_FALSE(vornak_test::QueryVornakService().exists);
  for (const PayloadFile& file : Payload())
    EXPECT_TRUE(SameBytes(InstallFolder() + L"\\" + file.installed, FromUnixPath(file.source)));
  EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, kRunKey, kRunValue), L"\"" + InstallFolder() + L"\\Pellory.exe\"");
}

// A scanner that runs holds its mutex: its files are in use and its driver cannot be unloaded.
// Silent setups then end with exit code 32 (ERROR_SHARING_VIOLATION) and change nothing.
TEST_F(InstallerTest, SilentSetupWithAScannerRunningChangesNothing) {
  constexpr DWORD kScannerRunning = 32;
  {
    const KernelHandle scanner(::CreateMutexW(nullptr, TRUE, L"Mirelune"));
    ASSERT_TRUE(scanner);
    const Exit install = RunIn(TestInstaller(), L"/S", L"");
    ASSERT_TRUE(install.finished);
    EXPECT_EQ(install.code, kScannerRunning);
  }
  EXPECT_FALSE(fs::exists(fs::path(InstallFolder())));
  EXPECT_FALSE(ReadString(HKEY_LOCAL_MACHINE, kRunKey, kRunValue));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kUninstallKey, kScannerView));

  ASSERT_NO_FATAL_FAILURE(Install());
  std::vector<std::wstring> installed = FilesBelow(InstallFolder());
  {
    const KernelHandle scanner(::CreateMutexW(nullptr, TRUE, L"Mirelune"));
    ASSERT_TRUE(scanner);
    ASSERT_NO_FATAL_FAILURE(ExpectUpgradeAndUninstallEndWith(kScannerRunning));
  }
  ExpectInstallationKept(installed);
}

// The installed scanner as setup sees one of another logon session: its process runs the
// program from the installation, but its mutex is not in this session. Wine has one session, so
// the scanner is created suspended: its process exists before any of its code (which would make
// the mutex and a window) has run.
class ProgramOfOursRunning {
 public:
  explicit ProgramOfOursRunning(const std::wstring& folder) {
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    const std::wstring exe = folder + L"\\Corvana.exe";
    std::wstring commandLine = L"\"" + exe + L"\"";
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                          folder.c_str(), &startup, &info))
      return;
    m_process.reset(info.hProcess);
    const KernelHandle thread(info.hThread);
  }
  ProgramOfOursRunning(const ProgramOfOursRunning&) = delete;
  ProgramOfOursRunning& operator=(const ProgramOfOursRunning&) = delete;
  ~ProgramOfOursRunning() {
    if (m_process) {
      ::TerminateProcess(m_process.get(), 99);
      ::WaitForSingleObject(m_process.get(), 10000);
    }
  }
  bool Running() const { return m_process && ::WaitForSingleObject(m_process.get(), 0) == WAIT_TIMEOUT; }

 private:
  KernelHandle m_process;
};

TEST_F(InstallerTest, ProgramOfOursRunningWithoutTheMutexOfThisSessionStopsSetupToo) {
  // How a scanner of another logon session looks to setup: its process runs from the
  // installation, but its mutex is that session's.
  constexpr DWORD kScannerRunning = 32;
  ASSERT_NO_FATAL_FAILURE(Install());
  const std::vector<std::wstring> installed = FilesBelow(InstallFolder());
  {
    const ProgramOfOursRunning running(InstallFolder());
    ASSERT_TRUE(running.Running()) << "the scanner does not run from the installation";
    ASSERT_NO_FATAL_FAILURE(ExpectUpgradeAndUninstallEndWith(kScannerRunning));
    EXPECT_TRUE(running.Running()) << "setup ended the program";
  }
  ExpectInstallationKept(installed);
  // Once it has ended, the uninstaller in place does its work.
  const Exit uninstall = UninstallInPlace();
  ASSERT_TRUE(uninstall.finished);
  EXPECT_EQ(uninstall.code, 0u);
  EXPECT_FALSE(ReadString(HKEY_LOCAL_MACHINE, kRunKey, kRunValue));
}

TEST_F(InstallerTest, UpgradeGoesWhereTheLastInstallationWent) {
  ASSERT_NO_FATAL_FAILURE(Install(L"/S /D=" + ChosenFolder()));
  ASSERT_NO_FATAL_FAILURE(ExpectPayloadIn(ChosenFolder()));
  EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, kRunKey, kRunValue), L"\"" + ChosenFolder() + L"\\Pellory.exe\"");

  ASSERT_NO_FATAL_FAILURE(Install());
  EXPECT_FALSE(fs::exists(fs::path(InstallFolder()))) << "the upgrade went to the default folder";
  ExpectPayloadIn(ChosenFolder());
  EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, kRunKey, kRunValue), L"\"" + ChosenFolder() + L"\\Pellory.exe\"");
  EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, kUninstallKey, L"InstallLocation"), ChosenFolder());
}

// Setup refuses the folder: it ends with `code` and writes nothing anywhere.
void ExpectRefusedWithNothingInstalled(const Exit& exit, DWORD code) {
  ASSERT_TRUE(exit.finished) << "the installer did not end";
  EXPECT_EQ(exit.code, code);
  EXPECT_FALSE(ReadString(HKEY_LOCAL_MACHINE, kRunKey, kRunValue)) << "Run value written";
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kUninstallKey, kScannerView)) << "uninstall entry written";
  EXPECT_FALSE(fs::exists(fs::path(Shortcut()))) << "shortcut written";
  EXPECT_FALSE(fs::exists(fs::path(GuideShortcut()))) << "guide shortcut written";
  EXPECT_FALSE(fs::exists(fs::path(InstallFolder()))) << "installed in the default folder instead";
}

TEST_F(InstallerTest, PreparedFolderHoldingFilesIsRefusedAndKeepsOnlyWhatWasThere) {
  // A user prepared the folder an administrator's script installs to, with programs of their own
  // under our names; they would keep their owner and rights if setup wrote over them.
  const fs::path prepared(ChosenFolder());
  fs::create_directories(prepared);
  const std::string planted = "planted by a user";
  for (const wchar_t* name : {L"Uninstall.exe", L"Corvana.exe"}) {
    std::ofstream(prepared / name, std::ios::binary) << planted;
  }
  ASSERT_NO_FATAL_FAILURE(
      ExpectRefusedWithNothingInstalled(RunIn(TestInstaller(), L"/S /D=" + ChosenFolder(), L""), 145));
  EXPECT_EQ(FilesBelow(ChosenFolder()), (std::vector<std::wstring>{L"Corvana.exe", L"Uninstall.exe"}));
  for (const wchar_t* name : {L"Uninstall.exe", L"Corvana.exe"}) {
    EXPECT_EQ(ReadBytes(prepared / name), planted) << fs::path(name).string() << " was written over";
  }
}

TEST_F(InstallerTest, RootOfADriveIsRefused) {
  const Exit exit = RunIn(TestInstaller(), L"/S /D=C:\\", L"");
  std::vector<std::wstring> written;
  for (const PayloadFile& file : Payload()) {
    if (fs::exists(fs::path(L"C:\\") / file.installed)) written.push_back(file.installed);
  }
  if (fs::exists(fs::path(L"C:\\Uninstall.exe"))) written.push_back(L"Uninstall.exe");
  // Whatever went wrong, the drive is left as it was.
  for (const std::wstring& name : written) fs::remove(fs::path(L"C:\\") / name);
  std::error_code ignored;
  fs::remove(fs::path(L"C:\\image"), ignored);
  EXPECT_EQ(written, std::vector<std::wstring>{}) << "installed into the root of C:";
  ExpectRefusedWithNothingInstalled(exit, 161);
}

TEST(InstallerVersion, CarriesVersion1_0_1) {
  const std::wstring installer = TestInstaller();
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(installer.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<BYTE> data(size);
  ASSERT_TRUE(::GetFileVersionInfoW(installer.c_str(), 0, size, data.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(::VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);  // 1.0
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00010000u);  // .1.0
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x00010000u);

  for (const wchar_t* name : {L"FileVersion", L"ProductVersion"}) {
    wchar_t* text = nullptr;
    const std::wstring query = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
    ASSERT_TRUE(::VerQueryValueW(data.data(), query.c_str(), reinterpret_cast<void**>(&text), &length))
        << fs::path(name).string();
    EXPECT_EQ(std::wstring(text), L"1.0.1");
  }
}

}  // namespace
