// The Windows Installer package's guard: while the scanner runs, its files are in use and it
// keeps the driver's device open, so the driver cannot be unloaded. The package then changes
// nothing, as the NSIS setup does. What counts as running is decided in RunningRules.h: the
// scanner's mutex owned by the Administrators or SYSTEM, an elevated program of ours in any
// session.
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

#include <string>

#include "CorvanaIdentity.h"
#include "Handles.h"
#include "LateImports.h"
#include "Running.h"

namespace {

// The package's installation folder (its Directory table), resolved by CostFinalize.
constexpr wchar_t kFolderProperty[] = L"CorvanaFolder";
constexpr wchar_t kScannerRunning[] = L"The Corvana scanner is running. Close its window, then choose Retry.";
// Where the NSIS setup registers its installation (packaging/Corvana.nsi, in the 32-bit view).
constexpr wchar_t kSetupUninstallKey[] =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" CORVANA_PRODUCT_NAME;
constexpr wchar_t kSetupInstalled[] =
    L"Corvana is installed by its setup program. Uninstall it in Programs and Features, then choose Retry.";

std::wstring Property(MSIHANDLE install, const wchar_t* name) {
  DWORD size = 0;
  wchar_t empty[1] = L"";
  if (late::MsiGetPropertyW(install, name, empty, &size) != ERROR_MORE_DATA) return {};
  std::wstring value(size + 1, L'\0');
  size = static_cast<DWORD>(value.size());
  if (late::MsiGetPropertyW(install, name, value.data(), &size) != ERROR_SUCCESS) return {};
  value.resize(size);
  return value;
}

// A line of the installation's log (msiexec /l*v).
void Log(MSIHANDLE install, const std::wstring& text) {
  const late::MsiRecord record(late::MsiCreateRecord(0));
  late::MsiRecordSetStringW(record.get(), 0, (L"CorvanaSetupCheck: " + text).c_str());
  late::MsiProcessMessage(install, INSTALLMESSAGE_INFO, record.get());
}

bool SetupInstallationExists() {
  RegKey key;
  return ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSetupUninstallKey, 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, key.put()) ==
         ERROR_SUCCESS;
}

// Why the package must not go on now, or nothing. A removal ("REMOVE" = "ALL") is not refused
// for the setup's installation: it removes only what the package installed. A console check
// running from the installation is left running: Windows Installer replaces or removes its
// program file at the next restart and says so (3010).
const wchar_t* Refusal(MSIHANDLE install, const std::wstring& folder) {
  const setup_rules::RunningDecision running = FindProgramsRunning(folder);
  const bool removal = Property(install, L"REMOVE") == L"ALL";
  const bool setup = !removal && SetupInstallationExists();
  Log(install, L"installation folder \"" + folder + L"\": " + setup_rules::Describe(running) +
                   (removal ? L", a removal"
                    : setup ? L", the setup's installation exists"
                            : L""));
  if (running.verdict != setup_rules::RunningVerdict::Clear) return kScannerRunning;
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
    const late::MsiRecord record(late::MsiCreateRecord(0));
    late::MsiRecordSetStringW(record.get(), 0, refusal);
    const int answer = late::MsiProcessMessage(
        install, static_cast<INSTALLMESSAGE>(INSTALLMESSAGE_ERROR | MB_RETRYCANCEL | MB_ICONWARNING), record.get());
    if (answer != IDRETRY) return ERROR_INSTALL_FAILURE;
  }
}
