/*
 * Forwards each Windows Installer and Restart Manager call to a function pointer found at run
 * time. Every wrapper keeps its pointer in a local static, filled on its first call through Find,
 * and returns a fixed failure value when the pointer is null. Callers therefore handle a missing
 * function through their ordinary error paths.
 */
#include "LateImports.h"

#include "SystemLibrary.h"

namespace late {
namespace {

constexpr wchar_t kMsi[] = L"msi.dll";
constexpr wchar_t kRestartManager[] = L"RstrtMgr.dll";

// The System32 function `name` of `library`, looked up on the first call of each wrapper and kept.
template <typename Function>
Function Find(const wchar_t* library, const char* name) {
  return SystemFunction<Function>(library, name);
}

}  // namespace

UINT MsiGetPropertyW(MSIHANDLE install, LPCWSTR name, LPWSTR value, LPDWORD size) {
  // The leading :: matters: inside this namespace the plain name is the wrapper itself. decltype
  // uses the SDK declaration for its type only, so no import is created. A null result is kept
  // too, so a failed lookup is not repeated.
  static const auto function = Find<decltype(&::MsiGetPropertyW)>(kMsi, "MsiGetPropertyW");
  return function ? function(install, name, value, size) : ERROR_PROC_NOT_FOUND;
}

MSIHANDLE MsiCreateRecord(UINT fields) {
  static const auto function = Find<decltype(&::MsiCreateRecord)>(kMsi, "MsiCreateRecord");
  // 0 is the null record, which MsiRecord's destructor does not close.
  return function ? function(fields) : 0;
}

UINT MsiRecordSetStringW(MSIHANDLE record, UINT field, LPCWSTR value) {
  static const auto function = Find<decltype(&::MsiRecordSetStringW)>(kMsi, "MsiRecordSetStringW");
  return function ? function(record, field, value) : ERROR_PROC_NOT_FOUND;
}

int MsiProcessMessage(MSIHANDLE install, INSTALLMESSAGE type, MSIHANDLE record) {
  static const auto function = Find<decltype(&::MsiProcessMessage)>(kMsi, "MsiProcessMessage");
  // -1 differs from IDRETRY, so the loop in CheckSetupMayGoOn ends instead of asking again.
  return function ? function(install, type, record) : -1;
}

UINT MsiCloseHandle(MSIHANDLE handle) {
  static const auto function = Find<decltype(&::MsiCloseHandle)>(kMsi, "MsiCloseHandle");
  return function ? function(handle) : ERROR_PROC_NOT_FOUND;
}

DWORD RmStartSession(DWORD* session, DWORD flags, WCHAR* key) {
  static const auto function = Find<decltype(&::RmStartSession)>(kRestartManager, "RmStartSession");
  return function ? function(session, flags, key) : ERROR_PROC_NOT_FOUND;
}

DWORD RmEndSession(DWORD session) {
  static const auto function = Find<decltype(&::RmEndSession)>(kRestartManager, "RmEndSession");
  return function ? function(session) : ERROR_PROC_NOT_FOUND;
}

DWORD RmRegisterResources(DWORD session, UINT fileCount, LPCWSTR* files, UINT processCount,
                          RM_UNIQUE_PROCESS* processes, UINT serviceCount, LPCWSTR* services) {
  static const auto function = Find<decltype(&::RmRegisterResources)>(kRestartManager, "RmRegisterResources");
  return function ? function(session, fileCount, files, processCount, processes, serviceCount, services)
                  : ERROR_PROC_NOT_FOUND;
}

DWORD RmGetList(DWORD session, UINT* needed, UINT* count, RM_PROCESS_INFO* found, LPDWORD reasons) {
  static const auto function = Find<decltype(&::RmGetList)>(kRestartManager, "RmGetList");
  // ERROR_PROC_NOT_FOUND is not ERROR_MORE_DATA, so HoldersOfFiles gives up at once rather than
  // growing its buffer.
  return function ? function(session, needed, count, found, reasons) : ERROR_PROC_NOT_FOUND;
}

}  // namespace late
