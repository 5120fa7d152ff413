// Shared by the Wine tests of the driver, the machine tool and the probe: the Vornak service in
// the service control manager, the built drivers and fixtures, temporary folders and programs.
// Every test sets up the service state it needs, so the tests hold in any order.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

#include "CorvanaIdentity.h"
#include "Handles.h"

namespace vornak_test {

// Windows path of a file of the build or source tree (Wine maps the Linux root to Z:).
std::wstring FromUnixPath(const std::string& unixPath);
std::wstring BuildPath(const std::string& relative);    // below the build tree
std::wstring ProfilePath(const std::wstring& file);     // tests/machine/profiles
std::wstring CorpusPath(const std::wstring& relative);  // the shared corpus

// The driver file this platform's loader picks: "Vornak_X64.sys" on a 64-bit system.
std::wstring NativeDriverFile();
// The simulated and hardware builds of that file.
std::wstring SimulatedDriverPath();
std::wstring HardwareDriverPath();

bool IsWine();

struct ServiceInfo {
  bool exists = false;
  DWORD type = 0;
  DWORD startType = 0;
  std::wstring binaryPath;
  DWORD state = 0;      // SERVICE_RUNNING, SERVICE_STOPPED, ...
  DWORD processId = 0;  // the driver host, while running
};
ServiceInfo QueryVornakService();
// Stops and deletes the service, waiting until it is gone; true when it is gone.
bool RemoveVornakService();
// Registers the service (`serviceType`, `startType`) for `driverPath`, without starting it.
bool CreateVornakService(const std::wstring& driverPath, DWORD startType = SERVICE_DEMAND_START,
                         DWORD serviceType = SERVICE_KERNEL_DRIVER);
bool StartVornakService();
// Stops the running service and waits for SERVICE_STOPPED.
bool StopVornakService();
// Fresh service for `driverPath`, started.
bool RunDriver(const std::wstring& driverPath);

FileHandle OpenVornakDevice();

// The image path the loader registers, and the file it names: the loader's copy of the checked
// driver in the drivers folder.
inline constexpr wchar_t kRegisteredImagePath[] = CORVANA_DRIVER_IMAGE_PATH;
std::wstring DriverCopyFile();

// Installs a machine for the simulated driver; an empty string when fine, else the reason.
std::string InstallProfileText(const std::string& text);
std::string InstallProfileFile(const std::wstring& path);

// A new empty folder under the temporary folder, removed with everything in it.
class TempFolder {
 public:
  TempFolder();
  // A folder nested so deep that its path is exactly `length` characters long.
  explicit TempFolder(size_t length);
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::wstring& path() const { return m_path; }
  std::wstring operator/(const std::wstring& name) const { return m_path + L"\\" + name; }

 private:
  std::wstring m_root;
  std::wstring m_path;
};

bool CopyInto(const std::wstring& source, const std::wstring& target);

struct ProcessResult {
  bool finished = false;
  DWORD exitCode = 0;
};
// Runs `exe` with `arguments` (already quoted as needed) and waits up to `timeoutMs`.
ProcessResult RunProgram(const std::wstring& exe, const std::wstring& arguments, DWORD timeoutMs = 60000);
// The same, with the program's standard output and error written to `outputPath`.
ProcessResult RunProgramCapturing(const std::wstring& exe, const std::wstring& arguments,
                                  const std::wstring& outputPath, DWORD timeoutMs = 60000);

std::string ReadText(const std::wstring& path);

}  // namespace vornak_test
