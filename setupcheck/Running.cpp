/*
 * Gathers what DecideRunning needs and passes it on. GatherRunning looks up the mutex first, then
 * resolves the folder, asks the Restart Manager who holds its files, and finally walks a process
 * snapshot, marking the entries whose ids are among those holders. A step that fails leaves its
 * facts empty or unset instead of stopping with an error, and the rules decide what such a gap
 * means.
 */
#include <windows.h>
#include <tlhelp32.h>

#include "Running.h"

#include <optional>
#include <vector>

#include "CorvanaIdentity.h"
#include "Handles.h"
#include "InstanceMutex.h"
#include "LateImports.h"

using setup_rules::ProcessFacts;
using setup_rules::RunningFacts;

namespace {

// A Restart Manager session, ended when it goes out of scope.
class RestartManagerSession {
 public:
  RestartManagerSession() {
    // One character more than the key length, for the terminating null.
    WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
    m_started = late::RmStartSession(&m_session, 0, key) == ERROR_SUCCESS;
  }
  // A copy would end the same session twice.
  RestartManagerSession(const RestartManagerSession&) = delete;
  RestartManagerSession& operator=(const RestartManagerSession&) = delete;
  ~RestartManagerSession() {
    if (m_started) late::RmEndSession(m_session);
  }
  explicit operator bool() const { return m_started; }
  DWORD get() const { return m_session; }

 private:
  DWORD m_session = 0;
  bool m_started = false;
};

// LiesIn compares paths as text, so a short form such as PROGRA~2 must be expanded first. The
// sizing call counts the terminating null and the second does not: for a 20-character result, size
// is 21 and written 20. written >= size means the path grew between the calls. Empty when the path
// does not exist.
std::wstring LongForm(const std::wstring& path) {
  const DWORD size = ::GetLongPathNameW(path.c_str(), nullptr, 0);
  if (size == 0) return {};
  std::wstring result(size, L'\0');
  const DWORD written = ::GetLongPathNameW(path.c_str(), result.data(), size);
  if (written == 0 || written >= size) return {};
  result.resize(written);
  return result;
}

// The program file of a process, "" when it cannot be asked.
std::wstring ProgramOf(HANDLE process) {
  std::wstring path(32768, L'\0');
  // In: the buffer's capacity in characters. Out: the length without the null, which the resize
  // below relies on.
  DWORD size = static_cast<DWORD>(path.size());
  if (!::QueryFullProcessImageNameW(process, 0, path.data(), &size)) return {};
  path.resize(size);
  const std::wstring longForm = LongForm(path);
  return longForm.empty() ? path : longForm;
}

// Whether the process runs elevated, or as the system; unknown when its token cannot be read.
std::optional<bool> ElevationOf(HANDLE process) {
  KernelHandle token;
  if (!::OpenProcessToken(process, TOKEN_QUERY, token.put())) return std::nullopt;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  if (!::GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof(elevation), &size)) return std::nullopt;
  if (elevation.TokenIsElevated != 0) return true;
  // Windows writes the TOKEN_USER and, behind it, the SID it points to, so the buffer has room for
  // the largest SID and is aligned for the cast.
  alignas(TOKEN_USER) unsigned char user[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE] = {};
  if (!::GetTokenInformation(token.get(), TokenUser, user, sizeof(user), &size)) return std::nullopt;
  return ::IsWellKnownSid(reinterpret_cast<TOKEN_USER*>(user)->User.Sid, WinLocalSystemSid) != FALSE;
}

// Every file in the installation, its subfolders included; reparse points are not entered.
void CollectFiles(const std::wstring& folder, std::vector<std::wstring>& files) {
  WIN32_FIND_DATAW found{};
  const FindHandle search(::FindFirstFileW((folder + L"\\*").c_str(), &found));
  if (!search) return;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::wstring path = folder + L"\\" + name;
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      files.push_back(path);
    } else if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
      CollectFiles(path, files);
    }
  } while (::FindNextFileW(search.get(), &found));
}

// The processes the Restart Manager finds using the installation's files, in any session; none
// when it cannot tell (the process list is still walked).
std::vector<DWORD> HoldersOfFiles(const std::wstring& folder) {
  std::vector<std::wstring> files;
  CollectFiles(folder, files);
  if (files.empty()) return {};
  const RestartManagerSession session;
  if (!session) return {};
  std::vector<LPCWSTR> names;
  // These pointers refer into the strings of files, which must stay unchanged until the
  // registration call returns.
  for (const std::wstring& file : files) names.push_back(file.c_str());
  if (late::RmRegisterResources(session.get(), static_cast<UINT>(names.size()), names.data(), 0, nullptr, 0, nullptr) !=
      ERROR_SUCCESS)
    return {};
  std::vector<RM_PROCESS_INFO> found(16);
  for (int attempt = 0; attempt < 4; ++attempt) {
    UINT needed = 0;
    UINT count = static_cast<UINT>(found.size());
    DWORD reasons = 0;
    const DWORD status = late::RmGetList(session.get(), &needed, &count, found.data(), &reasons);
    if (status == ERROR_MORE_DATA) {
      // needed is the number of entries wanted at that moment; 16 more leave room for processes
      // that start before the next call. With 40 holders, the first call offers 16 entries and the
      // second 56. Four attempts bound the loop.
      found.resize(needed + 16);
      continue;
    }
    if (status != ERROR_SUCCESS) return {};
    std::vector<DWORD> holders;
    for (UINT i = 0; i < count && i < found.size(); ++i) holders.push_back(found[i].Process.dwProcessId);
    return holders;
  }
  return {};
}

}  // namespace

RunningFacts GatherRunning(const std::wstring& installFolder) {
  RunningFacts facts;
  // Done before the early return below, so a running scanner is noticed even when the folder does
  // not exist.
  facts.scannerMutex = LookUpInstanceMutex();
  facts.folder = LongForm(installFolder);
  if (facts.folder.empty()) return facts;  // no folder: nothing runs from it
  const std::vector<DWORD> holders = HoldersOfFiles(facts.folder);
  const FileHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) {
    // DecideRunning turns this into ProcessListUnreadable unless the mutex has already given a
    // verdict.
    facts.processListRead = false;
    return facts;
  }
  PROCESSENTRY32W entry{};
  // Process32FirstW fails when dwSize is not set.
  entry.dwSize = sizeof(entry);
  const DWORD self = ::GetCurrentProcessId();
  for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry)) {
    // The idle process (0) is no program.
    if (entry.th32ProcessID == self || entry.th32ProcessID == 0) continue;
    ProcessFacts process;
    process.id = entry.th32ProcessID;
    process.name = entry.szExeFile;
    const KernelHandle handle(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
    // Without a handle, image stays empty and elevated unset. DecideRunning then does not count
    // the process as ours, but still lists it among the other holders if it holds files.
    if (handle) {
      process.image = ProgramOf(handle.get());
      process.elevated = ElevationOf(handle.get());
    }
    for (const DWORD holder : holders) process.holdsOurFiles = process.holdsOurFiles || holder == process.id;
    facts.processes.push_back(std::move(process));
  }
  return facts;
}

setup_rules::RunningDecision FindProgramsRunning(const std::wstring& installFolder) {
  return setup_rules::DecideRunning(GatherRunning(installFolder));
}
