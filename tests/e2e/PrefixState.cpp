#include "PrefixState.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <map>
#include <string>
#include <utility>

#include "Handles.h"
#include "SimInstall.h"
#include "Utf8.h"
#include "VornakIoctl.h"

namespace {

// "32" or "64": the registry view a 32-bit program on 64-bit Windows asks for explicitly.
REGSAM ViewFlag(const std::wstring& view) { return view == L"64" ? KEY_WOW64_64KEY : KEY_WOW64_32KEY; }

// "HKLM\Sub\Key" -> the root and the path below it.
bool SplitKey(const std::wstring& path, HKEY& root, std::wstring& subkey) {
  const size_t slash = path.find(L'\\');
  const std::wstring head = path.substr(0, slash);
  subkey = slash == std::wstring::npos ? L"" : path.substr(slash + 1);
  if (head == L"HKLM" || head == L"HKEY_LOCAL_MACHINE")
    root = HKEY_LOCAL_MACHINE;
  else if (head == L"HKCU" || head == L"HKEY_CURRENT_USER")
    root = HKEY_CURRENT_USER;
  else
    return false;
  return true;
}

RegKey OpenKey(const std::wstring& view, const std::wstring& path, REGSAM access, bool create) {
  HKEY root = nullptr;
  std::wstring subkey;
  if (!SplitKey(path, root, subkey)) return RegKey();
  RegKey key;
  const REGSAM sam = access | ViewFlag(view);
  const LONG result = create ? ::RegCreateKeyExW(root, subkey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, sam,
                                                 nullptr, key.put(), nullptr)
                             : ::RegOpenKeyExW(root, subkey.c_str(), 0, sam, key.put());
  return result == ERROR_SUCCESS ? std::move(key) : RegKey();
}

// Prints a string value as its text and a number as 0x..., like `reg query`; "absent" and 1
// when there is no such value.
int RegGet(const std::wstring& view, const std::wstring& path, const std::wstring& name) {
  const RegKey key = OpenKey(view, path, KEY_QUERY_VALUE, false);
  DWORD type = 0, size = 0;
  if (!key || ::RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
    std::printf("absent\n");
    return 1;
  }
  std::wstring data(size / sizeof(wchar_t) + 1, L'\0');
  if (::RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) !=
      ERROR_SUCCESS) {
    std::printf("absent\n");
    return 1;
  }
  if (type == REG_DWORD) {
    DWORD number = 0;
    std::memcpy(&number, data.data(), sizeof(number));
    std::printf("0x%lx\n", number);
  } else {
    data.resize(::wcsnlen(data.c_str(), size / sizeof(wchar_t)));
    std::printf("%s\n", ToUtf8(data).c_str());
  }
  return 0;
}

int RegSet(const std::wstring& view, const std::wstring& path, const std::wstring& name, const std::wstring& text) {
  const RegKey key = OpenKey(view, path, KEY_SET_VALUE, true);
  if (!key) return 1;
  const auto bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
  return ::RegSetValueExW(key.get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), bytes) ==
                 ERROR_SUCCESS
             ? 0
             : 1;
}

// 0 when the value is gone afterwards, whether or not it was there.
int RegDelete(const std::wstring& view, const std::wstring& path, const std::wstring& name) {
  const RegKey key = OpenKey(view, path, KEY_SET_VALUE, false);
  if (!key) return 0;
  const LONG result = ::RegDeleteValueW(key.get(), name.c_str());
  return result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND ? 0 : 1;
}

const char* StateName(DWORD state) {
  switch (state) {
    case SERVICE_STOPPED: return "STOPPED";
    case SERVICE_START_PENDING: return "START_PENDING";
    case SERVICE_STOP_PENDING: return "STOP_PENDING";
    case SERVICE_RUNNING: return "RUNNING";
    case SERVICE_CONTINUE_PENDING: return "CONTINUE_PENDING";
    case SERVICE_PAUSE_PENDING: return "PAUSE_PENDING";
    case SERVICE_PAUSED: return "PAUSED";
    default: return "UNKNOWN";
  }
}

// RUNNING, STOPPED, ... as `sc query` names them, or "absent".
std::string ServiceState(const std::wstring& name) {
  const ScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return "no service manager";
  const ScHandle service(::OpenServiceW(manager.get(), name.c_str(), SERVICE_QUERY_STATUS));
  if (!service) return "absent";
  SERVICE_STATUS status{};
  if (!::QueryServiceStatus(service.get(), &status)) return "absent";
  return StateName(status.dwCurrentState);
}

// Waits up to `seconds` for the service to reach `wanted` (a name of ServiceState).
bool WaitForServiceState(const std::wstring& name, const std::string& wanted, double seconds) {
  const ULONGLONG deadline = ::GetTickCount64() + static_cast<ULONGLONG>(seconds * 1000);
  while (ServiceState(name) != wanted) {
    if (::GetTickCount64() >= deadline) return false;
    ::Sleep(50);
  }
  return true;
}

int ServiceStop(const std::wstring& name) {
  const ScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  const ScHandle service(manager ? ::OpenServiceW(manager.get(), name.c_str(), SERVICE_STOP | SERVICE_QUERY_STATUS)
                                 : nullptr);
  if (!service) return 1;
  SERVICE_STATUS status{};
  ::ControlService(service.get(), SERVICE_CONTROL_STOP, &status);
  const bool stopped = WaitForServiceState(name, "STOPPED", 10);
  std::printf("%s\n", ServiceState(name).c_str());
  return stopped ? 0 : 1;
}

// Stops and deletes the service and waits until it is gone; 0 once it is absent.
int ServiceRemove(const std::wstring& name) {
  {
    const ScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    const ScHandle service(manager ? ::OpenServiceW(manager.get(), name.c_str(), SERVICE_ALL_ACCESS) : nullptr);
    if (service) {
      SERVICE_STATUS status{};
      ::ControlService(service.get(), SERVICE_CONTROL_STOP, &status);
      WaitForServiceState(name, "STOPPED", 10);
      ::DeleteService(service.get());
    }
  }
  const bool gone = WaitForServiceState(name, "absent", 10);
  std::printf("%s\n", ServiceState(name).c_str());
  return gone ? 0 : 1;
}

// Whether a named mutex exists now (another program's instance mutex).
int Mutex(const std::wstring& name) {
  const KernelHandle mutex(::OpenMutexW(SYNCHRONIZE, FALSE, name.c_str()));
  std::printf("%s\n", mutex ? "exists" : "absent");
  return mutex ? 0 : 1;
}

// The owner of a named mutex as a string SID, "denied" when its DACL lets this process read
// nothing, "absent" when there is none.
int MutexOwner(const std::wstring& name) {
  const KernelHandle mutex(::OpenMutexW(READ_CONTROL, FALSE, name.c_str()));
  if (!mutex) {
    std::printf("%s\n", ::GetLastError() == ERROR_ACCESS_DENIED ? "denied" : "absent");
    return 1;
  }
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  wchar_t* text = nullptr;
  if (::GetSecurityInfo(mutex.get(), SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS ||
      !::ConvertSidToStringSidW(owner, &text)) {
    std::printf("unreadable (error %lu)\n", ::GetLastError());
    return 1;
  }
  const LocalBlock keptDescriptor(descriptor), keptText(text);
  std::printf("%s\n", ToUtf8(text).c_str());
  return 0;
}

// The mutexes this process took as a standard user would to block others ("mutex-squat"), by name.
std::map<std::wstring, KernelHandle>& SquattedMutexes() {
  static std::map<std::wstring, KernelHandle> held;
  return held;
}

// Takes a mutex name first, as any user can: owned by this process's user (not the
// Administrators, which a standard user's token may not name), with a DACL that lets nobody
// open it. Held until "mutex-release" or the end of this process.
int MutexSquat(const std::wstring& name) {
  KernelHandle token;
  alignas(TOKEN_USER) unsigned char user[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE] = {};
  DWORD size = 0;
  wchar_t* sid = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.put()) ||
      !::GetTokenInformation(token.get(), TokenUser, user, sizeof(user), &size) ||
      !::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user)->User.Sid, &sid)) {
    std::printf("no user (error %lu)\n", ::GetLastError());
    return 1;
  }
  const LocalBlock keptSid(sid);
  // Everyone denied everything; the owner keeps only the right to read and change the DACL.
  const std::wstring sddl = L"O:" + std::wstring(sid) + L"D:P(D;;GA;;;WD)";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
    std::printf("no descriptor (error %lu)\n", ::GetLastError());
    return 1;
  }
  const LocalBlock keptDescriptor(descriptor);
  SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor, FALSE};
  KernelHandle mutex(::CreateMutexW(&attributes, FALSE, name.c_str()));
  if (!mutex || ::GetLastError() == ERROR_ALREADY_EXISTS) {
    std::printf("not taken (error %lu)\n", ::GetLastError());
    return 1;
  }
  SquattedMutexes()[name] = std::move(mutex);
  std::printf("%s\n", ToUtf8(sid).c_str());
  return 0;
}

int MutexRelease(const std::wstring& name) { return SquattedMutexes().erase(name) == 1 ? 0 : 1; }

// Whether the driver's device opens now, as the scanner opens it.
int Device() {
  const FileHandle device(::CreateFileW(VORNAK_USER_DEVICE_PATH, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!device) {
    std::printf("absent (error %lu)\n", ::GetLastError());
    return 1;
  }
  std::printf("open\n");
  return 0;
}

// Starts a program from its own folder with its first thread suspended, so none of its code
// runs: its process exists, but has made nothing (no mutex, no window). Prints its process id.
int StartSuspended(const std::wstring& exe) {
  const std::wstring folder = exe.substr(0, exe.find_last_of(L'\\'));
  std::wstring commandLine = L"\"" + exe + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                        folder.c_str(), &startup, &info)) {
    std::printf("not started (error %lu)\n", ::GetLastError());
    return 1;
  }
  const KernelHandle process(info.hProcess);
  const KernelHandle thread(info.hThread);
  std::printf("%lu\n", info.dwProcessId);
  return 0;
}

// Runs a command line as given, quoting and all (an NSIS uninstaller takes its folder unquoted
// after "_?="), with CreateProcess alone: no command prompt, no start and no shell association
// between the caller and the program. Waits up to `seconds` for its end and prints its exit code
// as Windows reports it, all 32 bits; 1 when it did not start or end.
int RunAndWait(const std::wstring& command, DWORD seconds) {
  std::wstring commandLine = command;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
    std::printf("not started (error %lu)\n", ::GetLastError());
    return 1;
  }
  const KernelHandle process(info.hProcess);
  const KernelHandle thread(info.hThread);
  DWORD code = 0;
  if (::WaitForSingleObject(process.get(), seconds * 1000) != WAIT_OBJECT_0 ||
      !::GetExitCodeProcess(process.get(), &code)) {
    ::TerminateProcess(process.get(), 99);
    std::printf("did not end\n");
    return 1;
  }
  std::printf("%lu\n", code);
  return 0;
}

// 0 while the process with that id runs.
int ProcessAlive(const std::wstring& pid) {
  const KernelHandle process(::OpenProcess(SYNCHRONIZE, FALSE, std::wcstoul(pid.c_str(), nullptr, 10)));
  const bool alive = process && ::WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
  std::printf("%s\n", alive ? "running" : "ended");
  return alive ? 0 : 1;
}

// Ends the process with that id and waits for its end; 0 once it has ended.
int ProcessEnd(const std::wstring& pid) {
  const KernelHandle process(
      ::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, std::wcstoul(pid.c_str(), nullptr, 10)));
  if (!process) return 0;
  ::TerminateProcess(process.get(), 99);
  return ::WaitForSingleObject(process.get(), 10000) == WAIT_OBJECT_0 ? 0 : 1;
}

int LoadMachine(const std::wstring& path) {
  const MachineFileLoad load = LoadSimulatedMachineFile(path.c_str());
  std::printf("%s\n", load.message.c_str());
  return load.exitCode;
}

}  // namespace

int RunStateVerb(const std::wstring& verb, const std::vector<std::wstring>& args, bool& handled) {
  handled = true;
  const auto arg = [&args](size_t i) { return i < args.size() ? args[i] : std::wstring(); };
  if (verb == L"reg-get" && args.size() == 3) return RegGet(arg(0), arg(1), arg(2));
  if (verb == L"reg-set" && args.size() == 4) return RegSet(arg(0), arg(1), arg(2), arg(3));
  if (verb == L"reg-delete" && args.size() == 3) return RegDelete(arg(0), arg(1), arg(2));
  if (verb == L"service-state" && args.size() == 1) {
    std::printf("%s\n", ServiceState(arg(0)).c_str());
    return 0;
  }
  if (verb == L"service-stop" && args.size() == 1) return ServiceStop(arg(0));
  if (verb == L"service-remove" && args.size() == 1) return ServiceRemove(arg(0));
  if (verb == L"device" && args.empty()) return Device();
  if (verb == L"mutex" && args.size() == 1) return Mutex(arg(0));
  if (verb == L"mutex-owner" && args.size() == 1) return MutexOwner(arg(0));
  if (verb == L"mutex-squat" && args.size() == 1) return MutexSquat(arg(0));
  if (verb == L"mutex-release" && args.size() == 1) return MutexRelease(arg(0));
  if (verb == L"load-machine" && args.size() == 1) return LoadMachine(arg(0));
  if (verb == L"run" && (args.size() == 1 || args.size() == 2))
    return RunAndWait(arg(0), args.size() == 2 ? std::wcstoul(arg(1).c_str(), nullptr, 10) : 60);
  if (verb == L"start-suspended" && args.size() == 1) return StartSuspended(arg(0));
  if (verb == L"process-alive" && args.size() == 1) return ProcessAlive(arg(0));
  if (verb == L"process-end" && args.size() == 1) return ProcessEnd(arg(0));
  handled = false;
  return 2;
}
