/*
 * Drives the Vornak service through the service control manager and supplies the paths, profiles,
 * folders and child processes that the driver tests need. Service functions open their own manager
 * and service handles and close them on return, so the state shared between calls lives in the
 * system and not in this code. A fresh driver start goes through removal, creation and start in
 * that order, with polling wherever the manager works in the background. Profiles are read, parsed
 * and then installed, and failure comes back as text. Programs run through one helper, with or
 * without an output file.
 */
#include "VornakTestSupport.h"

#include <atomic>
#include <fstream>
#include <sstream>

#include "CorvanaIdentity.h"
#include "MachineProfile.h"
#include "SimInstall.h"
#include "VornakIoctl.h"

namespace vornak_test {

namespace {

constexpr DWORD kServiceWaitMs = 10000;

// Turns each byte into one wide character, which is right for ASCII text only.
std::wstring Widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

ScHandle OpenManager() { return ScHandle(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS)); }

ScHandle OpenService(SC_HANDLE manager) {
  return ScHandle(::OpenServiceW(manager, VORNAK_SERVICE_NAME, SERVICE_ALL_ACCESS));
}

// Polls every 20 ms, about 500 times at most, and counts only the time slept. False means either
// that the query failed or that the time ran out.
bool WaitForState(SC_HANDLE service, DWORD state) {
  for (DWORD waited = 0; waited < kServiceWaitMs; waited += 20) {
    SERVICE_STATUS status{};
    if (!::QueryServiceStatus(service, &status)) return false;
    if (status.dwCurrentState == state) return true;
    ::Sleep(20);
  }
  return false;
}

}  // namespace

// For example, "/build/driver" becomes "Z:\build\driver".
std::wstring FromUnixPath(const std::string& unixPath) {
  std::wstring path = L"Z:" + Widen(unixPath);
  for (wchar_t& c : path)
    if (c == L'/') c = L'\\';
  return path;
}

std::wstring BuildPath(const std::string& relative) {
  return FromUnixPath(std::string(VORNAK_TEST_BUILD_DIR) + "/" + relative);
}

std::wstring ProfilePath(const std::wstring& file) { return FromUnixPath(VORNAK_TEST_PROFILES_DIR) + L"\\" + file; }

// Only the directory is converted; `relative` is appended as it is, so callers write it with
// backslashes.
std::wstring CorpusPath(const std::wstring& relative) {
  return FromUnixPath(VORNAK_TEST_CORPUS_DIR) + L"\\" + relative;
}

std::wstring NativeDriverFile() {
  SYSTEM_INFO info{};
  ::GetNativeSystemInfo(&info);
  // The native call reports the real processor even to a 32-bit process on 64-bit Windows, where
  // GetSystemInfo would report x86. The driver has to match the system and not the test program.
  return info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64 ? CORVANA_DRIVER_FILE_X64
                                                                     : CORVANA_DRIVER_FILE_X86;
}

std::wstring SimulatedDriverPath() { return BuildPath("driver/sim") + L"\\" + NativeDriverFile(); }
std::wstring HardwareDriverPath() { return BuildPath("driver/hw") + L"\\" + NativeDriverFile(); }

bool IsWine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll");
  // Wine's ntdll exports this function and the one in Windows does not.
  return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

// A service that cannot be opened is reported as not existing, whatever the reason. If only a
// later query fails, the fields it would fill keep their defaults.
ServiceInfo QueryVornakService() {
  ServiceInfo info;
  const ScHandle manager = OpenManager();
  const ScHandle service = manager ? OpenService(manager.get()) : ScHandle();
  if (!service) return info;
  info.exists = true;
  // The first query, with no buffer, is expected to fail and only reports the size needed, which
  // covers the structure and the strings it points to.
  DWORD needed = 0;
  ::QueryServiceConfigW(service.get(), nullptr, 0, &needed);
  std::string buffer(needed, '\0');
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
  if (needed && ::QueryServiceConfigW(service.get(), config, needed, &needed)) {
    info.type = config->dwServiceType;
    info.startType = config->dwStartType;
    // Copied into the result because the pointer leads into the local buffer.
    info.binaryPath = config->lpBinaryPathName ? config->lpBinaryPathName : L"";
  }
  SERVICE_STATUS_PROCESS status{};
  if (::QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof(status),
                             &needed)) {
    info.state = status.dwCurrentState;
    info.processId = status.dwProcessId;
  }
  return info;
}

bool StopVornakService() {
  const ScHandle manager = OpenManager();
  const ScHandle service = manager ? OpenService(manager.get()) : ScHandle();
  if (!service) return false;
  SERVICE_STATUS status{};
  ::ControlService(service.get(), SERVICE_CONTROL_STOP, &status);
  // The result of the stop request is not looked at: for a service already stopped the request
  // fails, yet this wait succeeds at once.
  return WaitForState(service.get(), SERVICE_STOPPED);
}

// Succeeds at once when the service cannot be opened. Otherwise it requests the stop, marks the
// service for deletion and waits until it can no longer be opened.
bool RemoveVornakService() {
  {
    // The handles live in this inner block because the manager drops a deleted service only after
    // its last handle is closed. Held during the wait below, they would keep the service there
    // until the time ran out.
    const ScHandle manager = OpenManager();
    if (!manager) return false;
    const ScHandle service = OpenService(manager.get());
    if (!service) return true;
    SERVICE_STATUS status{};
    ::ControlService(service.get(), SERVICE_CONTROL_STOP, &status);
    // Deletion is tried even when the service did not stop in time.
    WaitForState(service.get(), SERVICE_STOPPED);
    ::DeleteService(service.get());
  }
  for (DWORD waited = 0; waited < kServiceWaitMs; waited += 20) {
    if (!QueryVornakService().exists) return true;
    ::Sleep(20);
  }
  return false;
}

// Fails when a service of this name is already registered, so callers that want a fresh one remove
// the old one first.
bool CreateVornakService(const std::wstring& driverPath, DWORD startType, DWORD serviceType) {
  const ScHandle manager = OpenManager();
  if (!manager) return false;
  const ScHandle service(::CreateServiceW(manager.get(), VORNAK_SERVICE_NAME, VORNAK_SERVICE_NAME, SERVICE_ALL_ACCESS,
                                          serviceType, startType, SERVICE_ERROR_NORMAL, driverPath.c_str(), nullptr,
                                          nullptr, nullptr, nullptr, nullptr));
  return static_cast<bool>(service);
}

bool StartVornakService() {
  const ScHandle manager = OpenManager();
  const ScHandle service = manager ? OpenService(manager.get()) : ScHandle();
  if (!service) return false;
  // A service that is already running counts as started, so a second call is harmless.
  if (!::StartServiceW(service.get(), 0, nullptr) && ::GetLastError() != ERROR_SERVICE_ALREADY_RUNNING) return false;
  return WaitForState(service.get(), SERVICE_RUNNING);
}

bool RunDriver(const std::wstring& driverPath) {
  // Each step runs only if the one before it succeeded.
  return RemoveVornakService() && CreateVornakService(driverPath) && StartVornakService();
}

std::wstring DriverCopyFile() {
  wchar_t windows[MAX_PATH] = {};
  ::GetSystemWindowsDirectoryW(windows, MAX_PATH);
  // The copy name has to be a wide string literal, since it is joined to the folder text at
  // compile time.
  return std::wstring(windows) + L"\\System32\\drivers\\" CORVANA_DRIVER_COPY_NAME;
}

FileHandle OpenVornakDevice() {
  return FileHandle(::CreateFileW(VORNAK_USER_DEVICE_PATH, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
}

std::string InstallProfileText(const std::string& text) {
  // Parsing comes first, so malformed text returns its line and message before the registry is
  // touched.
  const ProfileParseResult parsed = ParseMachineProfile(text);
  if (!parsed.profile) return "line " + std::to_string(parsed.error.line) + ": " + parsed.error.message;
  if (const LONG result = InstallSimulatedMachine(*parsed.profile); result != ERROR_SUCCESS)
    return "registry error " + std::to_string(result);
  return {};
}

std::string InstallProfileFile(const std::wstring& path) { return InstallProfileText(ReadText(path)); }

// Binary mode keeps line endings as they are in the file. A file that cannot be opened gives an
// empty string, the same as an empty file.
std::string ReadText(const std::wstring& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TempFolder::TempFolder() {
  static std::atomic<unsigned> counter{0};
  wchar_t temp[MAX_PATH] = {};
  ::GetTempPathW(MAX_PATH, temp);
  // GetTempPathW ends its result with a backslash, so none is added. The process id separates test
  // programs running side by side, and the counter separates folders within one.
  const std::wstring base = std::wstring(temp) + L"vornak-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-";
  // A folder left by an earlier run (a loaded driver keeps its file from being deleted) may have
  // this name when process ids come round again: only a folder made here is new and empty.
  do {
    m_root = base + std::to_wstring(counter++);
  } while (!::CreateDirectoryW(m_root.c_str(), nullptr) && ::GetLastError() == ERROR_ALREADY_EXISTS);
  m_path = m_root;
}

// The delegated constructor makes the root first. Once it has finished, the destructor runs even
// if creating the nested folders throws, so the root is still cleaned up.
TempFolder::TempFolder(size_t length) : TempFolder() {
  // Nest folders of at most 60 characters until the path has exactly `length` characters.
  while (m_path.size() < length) {
    const size_t room = length - m_path.size() - 1;  // one for the backslash
    // From 100 characters to 230: the room is 129, so a 60-character folder gives 161; then 68, so
    // another gives 222; then 7, which gives 230.
    const size_t part = room > 60 ? 60 : room;
    m_path += L"\\" + std::wstring(part == 0 ? 1 : part, L'd');
  }
  // The prefix lifts the usual path limit, which these nested folders are meant to exceed.
  std::filesystem::create_directories(std::filesystem::path(L"\\\\?\\" + m_path));
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // Starts at the root, so nested folders go too. The error code overload keeps a file still in
  // use from throwing out of the destructor.
  std::filesystem::remove_all(std::filesystem::path(L"\\\\?\\" + m_root), ignored);
}

bool CopyInto(const std::wstring& source, const std::wstring& target) {
  // The long-path form lets tests place files beyond the usual path limit.
  return ::CopyFileW(source.c_str(), (L"\\\\?\\" + target).c_str(), FALSE);
}

namespace {

// A program that cannot be started, or is ended at the timeout, comes back with `finished` false
// and exit code 0; the 99 given to the ended process is not passed on.
ProcessResult Run(const std::wstring& exe, const std::wstring& arguments, HANDLE output, DWORD timeoutMs) {
  // CreateProcessW may write to the command line, so it needs this string of its own. The quotes
  // keep a path with spaces as one argument.
  std::wstring commandLine = L"\"" + exe + L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  // Handles are inherited only when there is an output file. Both streams share one handle, so
  // their text lands in the same file.
  if (output) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = output;
    startup.hStdError = output;
  }
  PROCESS_INFORMATION process{};
  ProcessResult result;
  if (!::CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, output != nullptr, 0, nullptr, nullptr,
                        &startup, &process))
    return result;
  const KernelHandle processHandle(process.hProcess);
  const KernelHandle threadHandle(process.hThread);
  if (::WaitForSingleObject(processHandle.get(), timeoutMs) == WAIT_OBJECT_0) {
    result.finished = true;
    ::GetExitCodeProcess(processHandle.get(), &result.exitCode);
  } else {
    ::TerminateProcess(processHandle.get(), 99);
  }
  return result;
}

}  // namespace

ProcessResult RunProgram(const std::wstring& exe, const std::wstring& arguments, DWORD timeoutMs) {
  return Run(exe, arguments, nullptr, timeoutMs);
}

ProcessResult RunProgramCapturing(const std::wstring& exe, const std::wstring& arguments,
                                  const std::wstring& outputPath, DWORD timeoutMs) {
  // The file handle must be marked inheritable, or the child could not write to it.
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  // CREATE_ALWAYS empties the file, so text from an earlier run cannot be taken for this one's.
  const FileHandle output(::CreateFileW(outputPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!output) return {};
  return Run(exe, arguments, output.get(), timeoutMs);
}

}  // namespace vornak_test
