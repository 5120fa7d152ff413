// The functions of msi.dll and RstrtMgr.dll that the setup check uses, loaded from System32 when
// first called (SystemLibrary.h). Neither is a KnownDLL: imported, Windows would look for them
// first in the folder of the program that loads this DLL, or in this DLL's own folder (the NSIS
// setup runs it from its plugins folder), where a planted copy would run in the elevated setup.
// Each behaves as the function of the same name; a function that cannot be loaded fails with
// ERROR_PROC_NOT_FOUND (a null record for MsiCreateRecord, -1 for MsiProcessMessage).
//
// Example: late::MsiRecord record(late::MsiCreateRecord(0));
//          late::MsiRecordSetStringW(record.get(), 0, L"text");
#pragma once

#include <windows.h>
#include <msi.h>
#include <msiquery.h>
#include <restartmanager.h>

namespace late {

UINT MsiGetPropertyW(MSIHANDLE install, LPCWSTR name, LPWSTR value, LPDWORD size);
MSIHANDLE MsiCreateRecord(UINT fields);
UINT MsiRecordSetStringW(MSIHANDLE record, UINT field, LPCWSTR value);
int MsiProcessMessage(MSIHANDLE install, INSTALLMESSAGE type, MSIHANDLE record);
UINT MsiCloseHandle(MSIHANDLE handle);

DWORD RmStartSession(DWORD* session, DWORD flags, WCHAR* key);
DWORD RmEndSession(DWORD session);
DWORD RmRegisterResources(DWORD session, UINT fileCount, LPCWSTR* files, UINT processCount,
                          RM_UNIQUE_PROCESS* processes, UINT serviceCount, LPCWSTR* services);
DWORD RmGetList(DWORD session, UINT* needed, UINT* count, RM_PROCESS_INFO* found, LPDWORD reasons);

// A Windows Installer record, closed when it goes out of scope; 0 when empty.
class MsiRecord {
 public:
  explicit MsiRecord(MSIHANDLE record) : m_record(record) {}
  MsiRecord(const MsiRecord&) = delete;
  MsiRecord& operator=(const MsiRecord&) = delete;
  ~MsiRecord() {
    if (m_record != 0) MsiCloseHandle(m_record);
  }
  MSIHANDLE get() const { return m_record; }

 private:
  MSIHANDLE m_record;
};

}  // namespace late
