// The Windows Installer package's guard: while a program of ours runs, its files are in use and
// a running scanner keeps the driver's device open, so the driver cannot be unloaded. The
// package then changes nothing, as the NSIS setup does. A scanner of this session holds its
// mutex; one of another session (fast user switching, remote desktop), or the console check, is
// seen by its process, whose program lies in the installation folder.
//
// An installation made by the NSIS setup is refused too: the package would write its files over
// that installation's, and whichever uninstaller ran first would remove the other's programs,
// autostart value and driver service. The user removes the setup's installation first.
//
// The package runs CheckSetupMayGoOn as an immediate custom action before InstallValidate,
// in every installation, upgrade and removal, with its return value checked: ERROR_SUCCESS lets
// the installation go on, ERROR_INSTALL_FAILURE ends it before anything has changed, and msiexec
// returns 1603. With a user interface the user may put things right and choose Retry.
#include <windows.h>
#include <msi.h>
#include <msiquery.h>
#include <tlhelp32.h>

#include <string>

#include "Handles.h"

namespace {

// Held by a running scanner (scanner/ZentrelApp.cpp).
constexpr wchar_t kScannerMutex[] = L"Mirelune";
// The package's installation folder (its Directory table), resolved by CostFinalize.
constexpr wchar_t kFolderProperty[] = L"CorvanaFolder";
constexpr wchar_t kScannerRunning[] = L"The Corvana scanner is running. Close its window, then choose Retry.";
// Where the NSIS setup registers its installation (packaging/Corvana.nsi, in the 32-bit view).
constexpr wchar_t kSetupUninstallKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Corvana";
constexpr wchar_t kSetupInstalled[] =
    L"Corvana is installed by its setup program. Uninstall it in Programs and Features, then choose Retry.";

std::wstring Property(MSIHANDLE install, const wchar_t* name) {
  DWORD size = 0;
  wchar_t empty[1] = L"";
  if (::MsiGetPropertyW(install, name, empty, &size) != ERROR_MORE_DATA) return {};
  std::wstring value(size + 1, L'\0');
  size = static_cast<DWORD>(value.size());
  if (::MsiGetPropertyW(install, name, value.data(), &size) != ERROR_SUCCESS) return {};
  value.resize(size);
  return value;
}

// The long form of an existing path ("" for one that does not exist), so that a short name
// (PROGRA~2) and its long name compare equal.
std::wstring LongPath(const std::wstring& path) {
  const DWORD size = ::GetLongPathNameW(path.c_str(), nullptr, 0);
  if (size == 0) return {};
  std::wstring result(size, L'\0');
  const DWORD written = ::GetLongPathNameW(path.c_str(), result.data(), size);
  if (written == 0 || written >= size) return {};
  result.resize(written);
  return result;
}

// `path` lies below `folder` (which ends with a backslash), compared as Windows compares paths.
bool LiesIn(const std::wstring& path, const std::wstring& folder) {
  return path.size() > folder.size() &&
         ::CompareStringOrdinal(path.c_str(), static_cast<int>(folder.size()), folder.c_str(),
                                static_cast<int>(folder.size()), TRUE) == CSTR_EQUAL;
}

// The program file of a process, "" when it cannot be asked (it has ended, or it is protected).
std::wstring ProgramOf(DWORD processId) {
  const KernelHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
  if (!process) return {};
  std::wstring path(32768, L'\0');
  DWORD size = static_cast<DWORD>(path.size());
  if (!::QueryFullProcessImageNameW(process.get(), 0, path.data(), &size)) return {};
  path.resize(size);
  return path;
}

// A process whose program lies in `folder` runs, in any session.
bool ProgramRunsFrom(const std::wstring& installFolder) {
  std::wstring folder = LongPath(installFolder);
  if (folder.empty()) return false;  // no folder: nothing can run from it
  if (folder.back() != L'\\') folder.push_back(L'\\');
  const FileHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return false;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry)) {
    const std::wstring program = ProgramOf(entry.th32ProcessID);
    if (!program.empty() && LiesIn(LongPath(program), folder)) return true;
  }
  return false;
}

// A line of the installation's log (msiexec /l*v).
void Log(MSIHANDLE install, const std::wstring& text) {
  PMSIHANDLE record(::MsiCreateRecord(0));
  ::MsiRecordSetStringW(record, 0, (L"CorvanaSetupCheck: " + text).c_str());
  ::MsiProcessMessage(install, INSTALLMESSAGE_INFO, record);
}

bool ScannerMutexExists() {
  const KernelHandle mutex(::OpenMutexW(SYNCHRONIZE, FALSE, kScannerMutex));
  return static_cast<bool>(mutex);
}

bool SetupInstallationExists() {
  HKEY opened = nullptr;
  const LONG status =
      ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSetupUninstallKey, 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &opened);
  const RegKey key(opened);
  return status == ERROR_SUCCESS;
}

// Why the package must not go on now, or nothing. A removal ("REMOVE" = "ALL") is not refused
// for the setup's installation: it removes only what the package installed.
const wchar_t* Refusal(MSIHANDLE install, const std::wstring& folder) {
  const bool scanner = ScannerMutexExists();
  const bool program = ProgramRunsFrom(folder);
  const bool removal = Property(install, L"REMOVE") == L"ALL";
  const bool setup = !removal && SetupInstallationExists();
  Log(install, L"installation folder \"" + folder + L"\": " + (scanner ? L"the scanner runs" : L"no scanner runs") +
                   L", " + (program ? L"a program runs from the folder" : L"no program runs from the folder") +
                   (removal ? L", a removal"
                    : setup ? L", the setup's installation exists"
                            : L""));
  if (scanner || program) return kScannerRunning;
  if (setup) return kSetupInstalled;
  return nullptr;
}

}  // namespace

extern "C" __declspec(dllexport) UINT __stdcall CheckSetupMayGoOn(MSIHANDLE install) {
  const std::wstring folder = Property(install, kFolderProperty);
  for (;;) {
    const wchar_t* refusal = Refusal(install, folder);
    if (refusal == nullptr) return ERROR_SUCCESS;
    // Shown as a Retry/Cancel box with a user interface; a silent installation (no interface
    // answers: 0) logs the text and ends.
    PMSIHANDLE record(::MsiCreateRecord(0));
    ::MsiRecordSetStringW(record, 0, refusal);
    const int answer = ::MsiProcessMessage(
        install, static_cast<INSTALLMESSAGE>(INSTALLMESSAGE_ERROR | MB_RETRYCANCEL | MB_ICONWARNING), record);
    if (answer != IDRETRY) return ERROR_INSTALL_FAILURE;
  }
}
