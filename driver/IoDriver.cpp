#include "IoDriver.h"

#include <cstdint>
#include <cwchar>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "AcceptedDrivers.h"
#include "DriverCopy.h"
#include "DriverDigest.h"
#include "DriverService.h"
#include "LookUpFunction.h"
#include "ModulePath.h"
#include "NetworkLocation.h"
#include "PathParts.h"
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

static_assert(kServiceKernelDriver == SERVICE_KERNEL_DRIVER && kServiceAutoStart == SERVICE_AUTO_START &&
              kServiceDemandStart == SERVICE_DEMAND_START);

// The bytes of the open file when it is one of the drivers released with this program
// (AcceptedDrivers.h): the bytes checked are the bytes handed on.
std::optional<std::vector<uint8_t>> ReadReleasedDriver(HANDLE file) {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file, &size) || size.QuadPart <= 0 || size.QuadPart > kLargestDriverFile) return std::nullopt;
  std::vector<uint8_t> bytes(static_cast<size_t>(size.QuadPart));
  DWORD read = 0;
  if (!::ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) || read != bytes.size())
    return std::nullopt;
  const std::optional<Sha256Digest> digest = AuthenticodeDigest(bytes);
  if (!digest || !IsAcceptedDriver(*digest)) return std::nullopt;
  return bytes;
}

// The configuration of the service as the service control manager has it; nullopt when it cannot
// be read.
std::optional<DriverServiceConfig> ReadServiceConfig(SC_HANDLE service) {
  DWORD needed = 0;
  ::QueryServiceConfigW(service, nullptr, 0, &needed);
  if (needed == 0) return std::nullopt;
  const ProcessHeapBlock block(::HeapAlloc(::GetProcessHeap(), HEAP_ZERO_MEMORY, needed));
  if (!block) return std::nullopt;
  auto* config = static_cast<QUERY_SERVICE_CONFIGW*>(block.get());
  if (!::QueryServiceConfigW(service, config, needed, &needed)) return std::nullopt;
  return DriverServiceConfig{config->dwServiceType, config->dwStartType,
                             config->lpBinaryPathName ? config->lpBinaryPathName : L""};
}

// Whether a service under our name exists that the loader may not start: someone else's, or one
// whose configuration cannot be read. Nothing is changed either way.
bool ForeignServiceUnderOurName() {
  const ScHandle manager(::OpenSCManagerW(nullptr, SERVICES_ACTIVE_DATABASEW, SC_MANAGER_CONNECT));
  const std::optional<std::wstring> windows = SystemWindowsFolder();
  if (!manager || !windows) return true;
  const ScHandle service(::OpenServiceW(manager.get(), VORNAK_SERVICE_NAME, SERVICE_QUERY_CONFIG));
  if (!service) return ::GetLastError() != ERROR_SERVICE_DOES_NOT_EXIST;
  return !MayStartService(ReadServiceConfig(service.get()), *windows);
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
  const std::wstring folder(FolderOfPath(*executable));
  if (folder.empty()) return false;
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

  // Only a driver file released with this program is ever started, and nothing is changed for
  // any other. The file is held without write or delete sharing while it is read and checked.
  const FileHandle pinned = OpenPinned(m_szDriverPath);
  const std::optional<std::vector<uint8_t>> driver = pinned ? ReadReleasedDriver(pinned.get()) : std::nullopt;
  if (!driver) {
    trace::Mark("driver file refused");
    return Result::ServiceFailed;
  }
  // A service under our name that is not ours is neither started nor changed.
  if (ForeignServiceUnderOurName()) {
    trace::Mark("driver service not ours");
    return Result::ServiceFailed;
  }
  // The kernel opens the registered path anew when the service starts, so it is given no path a
  // user could redirect: the checked bytes go to our copy in the drivers folder, which stays
  // pinned until the service has started from it.
  const FileHandle copy = PlaceDriverCopy(*driver);
  if (!copy) {
    trace::Mark("driver copy not written");
    return Result::ServiceFailed;
  }
  if (!ManageService(kDriverImagePath, ServiceMode::InstallAndStart)) {
    ManageService(kDriverImagePath, ServiceMode::Remove);
    return Result::ServiceFailed;
  }
  return OpenDevice() ? Result::Success : Result::ServiceFailed;
}

BOOL CIoDriver::ManageService(LPCWSTR driverPath, ServiceMode mode) {
  if (driverPath == nullptr) return FALSE;
  const ScHandle manager(::OpenSCManagerW(nullptr, SERVICES_ACTIVE_DATABASEW, SC_MANAGER_ALL_ACCESS));
  if (!manager) return FALSE;
  const std::optional<std::wstring> windows = SystemWindowsFolder();
  if (!windows) return FALSE;

  switch (mode) {
    case ServiceMode::InstallAndStart: {
      if (!CreateDriverService(manager.get(), driverPath)) return FALSE;
      ScHandle service = OpenVornakService(manager.get());
      if (!service) return FALSE;
      // Whatever stands under our name now, only ours is started: a kernel driver whose image
      // is our copy.
      if (!MayStartService(ReadServiceConfig(service.get()), *windows)) {
        trace::Mark("driver service not ours");
        return FALSE;
      }
      return StartDriverService(std::move(service));
    }
    case ServiceMode::Remove: {
      ScHandle service = OpenVornakService(manager.get());
      if (!service) return TRUE;  // nothing to remove
      // Someone else's service, or one an administrator set to start automatically: left alone.
      if (!MayRemoveService(ReadServiceConfig(service.get()), *windows)) return FALSE;
      StopDriverService(std::move(service));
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

BOOL CIoDriver::FileExists(LPCWSTR path) {
  WIN32_FIND_DATAW found{};
  const FindHandle search(::FindFirstFileW(path, &found));
  return static_cast<bool>(search);
}
