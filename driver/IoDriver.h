// CIoDriver brings the Vornak kernel driver into reach: it picks the driver file for the
// platform, opens the device directly when the driver already runs, and otherwise checks the
// driver file beside the executable, copies its checked bytes into the system's drivers folder
// (DriverCopy.h) and installs and starts that copy as a kernel-driver service, retrying a few
// times. A service under our name that is not ours (DriverService.h) is never started or changed.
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
  // Result codes of the operations, with their numeric values.
  enum class Result : int {
    Success = 0,
    ServiceFailed = 2,  // install/start failed, or no device afterwards
    FileMissing = 3,    // no driver file beside the executable
    Unavailable = 5,    // network location; every attempt failed; not NT
    NotNtPlatform = 6,  // from SelectDriverFile
  };
  // What ManageService does with the service.
  enum class ServiceMode : USHORT {
    InstallAndStart = 1,
    Remove = 2,  // a stale entry
  };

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
  CIoDriver(const CIoDriver&) = delete;
  CIoDriver& operator=(const CIoDriver&) = delete;

  // The start-up gate without its user interface: Open, then m_hAccess takes the device handle.
  // nullptr when the driver is in reach, otherwise the message for the user.
  const wchar_t* OpenForAccess();
  // Up to four attempts, pausing 0, 100, 200 and 300 ms after the failed ones: Success or
  // Unavailable.
  Result Open();
  // Chooses "Vornak.sys" or "Vornak_X64.sys" from the native architecture: Success or
  // NotNtPlatform.
  Result SelectDriverFile();
  // One attempt: Success, ServiceFailed, FileMissing or Unavailable.
  Result TryOpen();
  // InstallAndStart registers the service for `driverPath` (kDriverImagePath, DriverService.h) and
  // starts it when it is ours; Remove removes a stale one of ours. A service under our name that
  // is not ours is left exactly as it is.
  BOOL ManageService(LPCWSTR driverPath, ServiceMode mode);
  // Opens the device into m_hDevice (stored even when invalid); true when it opened.
  BOOL OpenDevice();

  // The open device; empty (INVALID_HANDLE_VALUE) while not open. Closed with the object.
  FileHandle m_hDevice;
  WCHAR m_szDriverFile[MAX_PATH] = {};
  // The driver file beside the executable, the one checked; the service is registered for its
  // copy (kDriverImagePath).
  WCHAR m_szDriverPath[MAX_PATH] = {};
  // The device handle the probe reads through: a copy of m_hDevice taken once Open has
  // succeeded, kept raw because it only ever refers to the handle m_hDevice owns.
  HANDLE m_hAccess = INVALID_HANDLE_VALUE;

 private:
  // Service helpers. Those given a service handle own it and close it before returning.
  BOOL CreateDriverService(SC_HANDLE manager, LPCWSTR driverPath);
  BOOL DeleteDriverService(SC_HANDLE manager);
  BOOL StartDriverService(ScHandle service);
  BOOL StopDriverService(ScHandle service);
  BOOL FileExists(LPCWSTR path);
  // Builds m_szDriverPath from the executable's folder; false when it does not fit.
  bool FormatDriverPath();
};
