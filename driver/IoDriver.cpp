#include "IoDriver.h"

#include <cstdint>
#include <cwchar>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "AcceptedDrivers.h"
#include "DriverDigest.h"
#include "LookUpFunction.h"
#include "ModulePath.h"
#include "NetworkLocation.h"
#include "StartupTrace.h"
#include "VornakIoctl.h"

namespace {

constexpr int kAttempts = 4;
constexpr DWORD kPauseStepMs = 100;
// Far more than a driver of ours: a larger file is not read at all.
constexpr LONGLONG kLargestDriverFile = 16 * 1024 * 1024;

HANDLE OpenVornakDevice() {
  return ::CreateFileW(VORNAK_USER_DEVICE_PATH, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

ScHandle OpenVornakService(SC_HANDLE manager) {
  return ScHandle(::OpenServiceW(manager, VORNAK_SERVICE_NAME, SERVICE_ALL_ACCESS));
}

// The file, open so that nobody can write, replace or delete it while the handle lives.
FileHandle OpenPinned(LPCWSTR path) {
  return FileHandle(
      ::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// Whether the open file is one of the drivers released with this program (AcceptedDrivers.h).
bool IsReleasedDriver(HANDLE file) {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file, &size) || size.QuadPart <= 0 || size.QuadPart > kLargestDriverFile) return false;
  std::vector<uint8_t> bytes(static_cast<size_t>(size.QuadPart));
  DWORD read = 0;
  if (!::ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) || read != bytes.size())
    return false;
  const std::optional<Sha256Digest> digest = AuthenticodeDigest(bytes);
  return digest && IsAcceptedDriver(*digest);
}

}  // namespace

const wchar_t* CIoDriver::OpenForAccess() {
  if (Open() == Result::Unavailable) return kCantLoadMessage;
  m_hAccess = m_hDevice.get();
  if (m_hAccess == nullptr) return kNoHandleMessage;
  return nullptr;
}

CIoDriver::Result CIoDriver::Open() {
  if (SelectDriverFile() != Result::Success) return Result::Unavailable;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    if (TryOpen() == Result::Success) return Result::Success;
    trace::Mark("driver attempt failed");
    ::Sleep(static_cast<DWORD>(attempt - 1) * kPauseStepMs);
  }
  return Result::Unavailable;
}

CIoDriver::Result CIoDriver::SelectDriverFile() {
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof(version);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  ::GetVersionExW(&version);
#pragma GCC diagnostic pop
  if (version.dwPlatformId != VER_PLATFORM_WIN32_NT) return Result::NotNtPlatform;

  // Looked up at run time: the function is missing on the oldest systems.
  using GetNativeSystemInfoFn = void(WINAPI*)(LPSYSTEM_INFO);
  const auto getNativeSystemInfo =
      LookUpFunction<GetNativeSystemInfoFn>(::GetModuleHandleW(L"kernel32"), "GetNativeSystemInfo");
  const wchar_t* file = VORNAK_DRIVER_FILE_X86;
  if (getNativeSystemInfo) {
    SYSTEM_INFO info{};
    getNativeSystemInfo(&info);
    if (info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64) file = VORNAK_DRIVER_FILE_X64;
  }
  ::wcsncpy(m_szDriverFile, file, std::size(m_szDriverFile) - 1);
  m_szDriverFile[std::size(m_szDriverFile) - 1] = L'\0';
  return Result::Success;
}

bool CIoDriver::FormatDriverPath() {
  m_szDriverPath[0] = L'\0';
  const std::optional<std::wstring> executable = ModulePath();
  if (!executable) return false;
  const size_t lastSlash = executable->rfind(L'\\');
  if (lastSlash == std::wstring::npos) return false;
  const std::wstring folder = executable->substr(0, lastSlash);
  const int written =
      ::_snwprintf(m_szDriverPath, std::size(m_szDriverPath), L"%ls\\%ls", folder.c_str(), m_szDriverFile);
  // A negative or full count means folder + "\" + file did not fit: never use a cut path.
  if (written < 0 || static_cast<size_t>(written) >= std::size(m_szDriverPath)) {
    m_szDriverPath[0] = L'\0';
    return false;
  }
  return true;
}

CIoDriver::Result CIoDriver::TryOpen() {
  if (!FormatDriverPath()) return Result::FileMissing;
  if (!FileExists(m_szDriverPath)) return Result::FileMissing;

  // Loading a driver from a network location is refused.
  if (IsNetworkLocation(m_szDriverPath)) return Result::Unavailable;

  // Already running: the service control manager is not touched.
  if (OpenDevice()) return Result::Success;

  // Only a driver file released with this program is ever registered or started, and nothing is
  // changed for any other. The file stays open without write or delete sharing until the service
  // has started from it, so the file checked is the file the system loads.
  const FileHandle pinned = OpenPinned(m_szDriverPath);
  if (!pinned || !IsReleasedDriver(pinned.get())) {
    trace::Mark("driver file refused");
    return Result::ServiceFailed;
  }
  ManageService(m_szDriverPath, ServiceMode::Remove);
  if (!ManageService(m_szDriverPath, ServiceMode::InstallAndStart)) {
    ManageService(m_szDriverPath, ServiceMode::Remove);
    return Result::ServiceFailed;
  }
  return OpenDevice() ? Result::Success : Result::ServiceFailed;
}

BOOL CIoDriver::ManageService(LPCWSTR driverPath, ServiceMode mode) {
  if (driverPath == nullptr) return FALSE;
  const ScHandle manager(::OpenSCManagerW(nullptr, SERVICES_ACTIVE_DATABASEW, SC_MANAGER_ALL_ACCESS));
  if (!manager) return FALSE;

  switch (mode) {
    case ServiceMode::InstallAndStart: {
      if (!CreateDriverService(manager.get(), driverPath)) return FALSE;
      ScHandle service = OpenVornakService(manager.get());
      if (!service) return FALSE;
      return StartDriverService(std::move(service));
    }
    case ServiceMode::Remove: {
      // A service set to start automatically belongs to someone else's setup: leave it.
      if (ScHandle service = OpenVornakService(manager.get()); service && IsAutoStartService(std::move(service)))
        return FALSE;
      if (ScHandle service = OpenVornakService(manager.get()); service) StopDriverService(std::move(service));
      return DeleteDriverService(manager.get());
    }
    default: return FALSE;
  }
}

BOOL CIoDriver::OpenDevice() {
  // Nothing reads through m_hAccess before Open has succeeded, so the handle replaced here is
  // never the one the probe holds.
  m_hDevice.reset(OpenVornakDevice());
  return static_cast<bool>(m_hDevice);
}

BOOL CIoDriver::CreateDriverService(SC_HANDLE manager, LPCWSTR driverPath) {
  const ScHandle service(::CreateServiceW(manager, VORNAK_SERVICE_NAME, VORNAK_SERVICE_NAME, SERVICE_ALL_ACCESS,
                                          SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, driverPath,
                                          nullptr, nullptr, nullptr, nullptr, nullptr));
  return service || ::GetLastError() == ERROR_SERVICE_EXISTS;
}

BOOL CIoDriver::DeleteDriverService(SC_HANDLE manager) {
  const ScHandle service = OpenVornakService(manager);
  if (!service) return TRUE;  // nothing to delete
  return ::DeleteService(service.get());
}

BOOL CIoDriver::StartDriverService(ScHandle service) {
  return ::StartServiceW(service.get(), 0, nullptr) || ::GetLastError() == ERROR_SERVICE_ALREADY_RUNNING;
}

BOOL CIoDriver::StopDriverService(ScHandle service) {
  SERVICE_STATUS status{};
  return ::ControlService(service.get(), SERVICE_CONTROL_STOP, &status);
}

BOOL CIoDriver::IsAutoStartService(ScHandle service) {
  DWORD needed = 0;
  ::QueryServiceConfigW(service.get(), nullptr, 0, &needed);
  if (needed == 0) return FALSE;
  const ProcessHeapBlock block(::HeapAlloc(::GetProcessHeap(), HEAP_ZERO_MEMORY, needed));
  if (!block) return FALSE;
  auto* config = static_cast<QUERY_SERVICE_CONFIGW*>(block.get());
  return ::QueryServiceConfigW(service.get(), config, needed, &needed) && config->dwStartType == SERVICE_AUTO_START;
}

BOOL CIoDriver::FileExists(LPCWSTR path) {
  WIN32_FIND_DATAW found{};
  const FindHandle search(::FindFirstFileW(path, &found));
  return static_cast<bool>(search);
}
