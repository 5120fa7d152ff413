// Which service under our driver's name the loader may start, decided on the values Windows
// returns for it (QUERY_SERVICE_CONFIGW), and the file the kernel loads for it. Portable: paths
// are plain wide strings, so the decision is tested natively.
//
// The loader never registers the driver file it checked: a folder on that path may belong to
// the user (the release unpacked in Downloads), who could swap it for a junction before the
// kernel opens the path. It writes the checked bytes to a copy in the system's drivers folder,
// which only administrators can change, and registers that copy by a path the kernel resolves
// without a drive letter. A service under our name is started only when it is a kernel driver
// whose image is that copy; any other is left exactly as it is.
//
// Example: if (!MayStartService(ReadConfig(service), windowsDir)) return FALSE;  // left as it is
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "CorvanaIdentity.h"

// The copy's file name in the drivers folder, and the image path the service is registered with.
inline constexpr wchar_t kDriverCopyName[] = CORVANA_DRIVER_COPY_NAME;
inline constexpr wchar_t kDriverImagePath[] = CORVANA_DRIVER_IMAGE_PATH;

// QUERY_SERVICE_CONFIGW's service type and start type values the decision looks at.
inline constexpr uint32_t kServiceKernelDriver = 0x1;  // SERVICE_KERNEL_DRIVER
inline constexpr uint32_t kServiceAutoStart = 0x2;     // SERVICE_AUTO_START
inline constexpr uint32_t kServiceDemandStart = 0x3;   // SERVICE_DEMAND_START

// Where the kernel finds the image of a driver service, as a Win32 path folded to lower case,
// given the Windows folder (GetSystemWindowsDirectoryW, "C:\Windows"). Understood forms:
// "\SystemRoot\...", "System32\..." (relative to the Windows folder), "\??\C:\..." and
// "C:\...". nullopt for any other form (UNC, "\Device\...", "\\?\"), and for "." or ".."
// components, empty components and forward slashes, which would name some other file than the
// one the path seems to.
std::optional<std::wstring> KernelImageFile(std::wstring_view imagePath, std::wstring_view windowsDir);

// Whether the image path names our copy in the drivers folder: the only image the loader starts.
bool IsProtectedDriverImage(std::wstring_view imagePath, std::wstring_view windowsDir);

// The configuration of an existing service, as QueryServiceConfigW returns it.
struct DriverServiceConfig {
  uint32_t serviceType = 0;
  uint32_t startType = 0;
  std::wstring imagePath;
};

// Ours: exactly a kernel driver service, whose image is our protected copy.
bool IsOurDriverService(const DriverServiceConfig& config, std::wstring_view windowsDir);

// Whether the loader may start the service under our name, whose configuration it read (nullopt:
// the configuration could not be read). Only ours; any other stays as it is.
bool MayStartService(const std::optional<DriverServiceConfig>& config, std::wstring_view windowsDir);
// Whether the loader may stop and delete it after a failed start: ours and set to start on demand,
// as the loader registers it. A start type an administrator chose (disabled, at boot, at system
// start, automatic) is kept: the scanner says "Driver can't Load !" and leaves the service.
bool MayRemoveService(const std::optional<DriverServiceConfig>& config, std::wstring_view windowsDir);
