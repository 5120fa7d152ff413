// CIoDriver brings the Vornak kernel driver into reach: it picks the driver file for the
// platform, opens the device directly when the driver already runs, and otherwise installs and
// starts the driver as a kernel-driver service beside the executable, retrying a few times.
// The scanner creates exactly one, which holds the device open for the life of the process.
//
// Example: CIoDriver* driver = new CIoDriver;   // shows a message and exits when unreachable
//          ReadPciConfig(driver->m_hAccess, 0xFB, 0, &id);
//
// A program that tells its user some other way (the console check) runs the same gate itself:
//          CIoDriver driver{CIoDriver::Deferred{}};
//          if (const wchar_t* message = driver.OpenForAccess()) { /* print it */ }
#pragma once

#include <windows.h>

#include "Handles.h"

class CIoDriver {
 public:
  // Result codes of the operations.
  static constexpr int kSuccess = 0;
  static constexpr int kServiceFailed = 2;  // install/start failed, or no device afterwards
  static constexpr int kFileMissing = 3;    // no driver file beside the executable
  static constexpr int kUnavailable = 5;    // network location; every attempt failed; not NT
  static constexpr int kNotNtPlatform = 6;  // from SelectDriverFile

  // Service manager modes.
  static constexpr USHORT kInstallAndStart = 1;
  static constexpr USHORT kRemove = 2;

  // What the start-up gate tells the user when the driver cannot be reached.
  static constexpr wchar_t kCantLoadMessage[] = L"Driver can't Load !";
  static constexpr wchar_t kNoHandleMessage[] = L"Driver Handle Can't Load!!";

  // Calls Open and applies the start-up gate: a message box and exit(0) when the driver cannot
  // be reached; otherwise m_hAccess takes the device handle. (IoDriverStartup.cpp: it needs the
  // class library.)
  CIoDriver();
  // Opens nothing yet: the caller runs OpenForAccess and reports its answer itself.
  struct Deferred {};
  explicit CIoDriver(Deferred) {}
  ~CIoDriver();
  CIoDriver(const CIoDriver&) = delete;
  CIoDriver& operator=(const CIoDriver&) = delete;

  // The start-up gate without its user interface: Open, then m_hAccess takes the device handle.
  // nullptr when the driver is in reach, otherwise the message for the user.
  const wchar_t* OpenForAccess();
  // Up to four attempts, pausing 0, 100, 200 and 300 ms after the failed ones: 0 or 5.
  int Open();
  // Chooses "Vornak.sys" or "Vornak_X64.sys" from the native architecture: 0 or 6.
  int SelectDriverFile();
  // One attempt: 0, 2, 3 or 5.
  int TryOpen();
  // Mode 1 installs and starts the service with `driverPath`; mode 2 removes a stale one.
  BOOL ManageService(LPCWSTR driverPath, USHORT mode);
  // Opens the device into m_hDevice (stored even when invalid); true when it opened.
  BOOL OpenDevice();

  // Service helpers. Those given a service handle own it and close it before returning.
  BOOL CreateDriverService(SC_HANDLE manager, LPCWSTR driverPath);
  BOOL DeleteDriverService(SC_HANDLE manager);
  BOOL StartDriverService(ScHandle service);
  BOOL StopDriverService(ScHandle service);
  BOOL IsAutoStartService(ScHandle service);
  BOOL FileExists(LPCWSTR path);

  HANDLE m_hDevice = INVALID_HANDLE_VALUE;
  WCHAR m_szDriverFile[MAX_PATH] = {};
  WCHAR m_szDriverPath[MAX_PATH] = {};
  HANDLE m_hAccess = INVALID_HANDLE_VALUE;

 private:
  // Builds m_szDriverPath from the executable's folder; false when it does not fit.
  bool FormatDriverPath();
  // Stores a newly opened device handle, closing one this object opened before.
  void StoreDevice(HANDLE device);
};
