#include "StartupTrace.h"

#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>

#include "LookUpFunction.h"
#include "ModulePath.h"
#include "SystemLibrary.h"
#include "TracePlace.h"

namespace trace {
namespace {

// FILETIME counts 100 ns steps from 1601-01-01; the Unix epoch is this many steps later.
constexpr ULONGLONG kUnixEpochIn100ns = 116444736000000000ULL;

ULONGLONG UnixMicros(const FILETIME& time) {
  const ULONGLONG steps = (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  return (steps - kUnixEpochIn100ns) / 10;
}

// The precise clock exists from Windows 8 on; the programs still start on Windows 7.
ULONGLONG NowUnixMicros() {
  using PreciseTimeFn = void(WINAPI*)(LPFILETIME);
  static const auto precise =
      LookUpFunction<PreciseTimeFn>(::GetModuleHandleW(L"kernel32"), "GetSystemTimePreciseAsFileTime");
  FILETIME now{};
  if (precise) {
    precise(&now);
  } else {
    ::GetSystemTimeAsFileTime(&now);
  }
  return UnixMicros(now);
}

std::string ThisProgram() {
  const std::wstring name = ProgramName();
  // Our programs' names are plain ASCII; anything else is shown as '?'.
  std::string narrow;
  for (const wchar_t c : name) narrow += (c > 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
  return narrow;
}

// Whether this process runs with an administrator's full token. Where that cannot be told, it is
// taken as elevated: the stricter rule.
// advapi32 is looked up only when a trace is asked for, so that the programs import no more.
bool RunsElevated() {
  const auto openToken = SystemFunction<decltype(&::OpenProcessToken)>(L"advapi32.dll", "OpenProcessToken");
  const auto tokenInformation =
      SystemFunction<decltype(&::GetTokenInformation)>(L"advapi32.dll", "GetTokenInformation");
  KernelHandle token;
  if (!openToken || !tokenInformation || !openToken(::GetCurrentProcess(), TOKEN_QUERY, token.put())) return true;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  if (!tokenInformation(token.get(), TokenElevation, &elevation, sizeof(elevation), &size)) return true;
  return elevation.TokenIsElevated != 0;
}

// The rule of TracePlace.h on the full path of `asked`.
bool MayTraceTo(const wchar_t* asked) {
  wchar_t full[MAX_PATH] = {};
  const DWORD length = ::GetFullPathNameW(asked, static_cast<DWORD>(std::size(full)), full, nullptr);
  if (length == 0 || length >= std::size(full)) return false;
  const std::optional<std::wstring> program = ModulePath();
  return program && TraceAllowedAt(std::wstring_view(full, length), *program, RunsElevated());
}

}  // namespace

StartupTrace::StartupTrace(const wchar_t* path, std::string program)
    : m_program(std::move(program)), m_processId(::GetCurrentProcessId()) {
  if (path == nullptr || path[0] == L'\0') return;
  // Append-only access: the lines of every process go to the end of the file, whole. A link put
  // in the trace's place (a symbolic link, a junction's target, a hard link to another file) is
  // not written through: the file must be itself and only itself.
  m_file =
      FileHandle(::CreateFileW(path, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  BY_HANDLE_FILE_INFORMATION file{};
  if (m_file && (!::GetFileInformationByHandle(m_file.get(), &file) ||
                 (file.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
                 file.nNumberOfLinks != 1))
    m_file.reset();
}

void StartupTrace::Mark(const char* stage, const char* detail) {
  if (Enabled()) Write(NowUnixMicros(), stage, detail);
}

void StartupTrace::MarkOnce(const char* stage) {
  if (!Enabled() || std::find(m_marked.begin(), m_marked.end(), stage) != m_marked.end()) return;
  m_marked.push_back(stage);
  Write(NowUnixMicros(), stage, nullptr);
}

void StartupTrace::MarkProcessCreated() {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (Enabled() && ::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user)) {
    Write(UnixMicros(created), "process created", nullptr);
  }
}

void StartupTrace::MarkPeakWorkingSet() {
  if (!Enabled()) return;
  // Looked up rather than imported, so that the programs load no more than they did.
  using MemoryInfoFn = BOOL(WINAPI*)(HANDLE, PPROCESS_MEMORY_COUNTERS, DWORD);
  const auto memoryInfo = LookUpFunction<MemoryInfoFn>(::GetModuleHandleW(L"kernel32"), "K32GetProcessMemoryInfo");
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof(counters);
  if (memoryInfo == nullptr || !memoryInfo(::GetCurrentProcess(), &counters, sizeof(counters))) return;
  char bytes[32];
  std::snprintf(bytes, sizeof(bytes), "%llu", static_cast<unsigned long long>(counters.PeakWorkingSetSize));
  Write(NowUnixMicros(), "peak working set", bytes);
}

void StartupTrace::Write(ULONGLONG unixMicros, const char* stage, const char* detail) {
  char line[256];
  const int length = std::snprintf(line, sizeof(line), "%llu\t%lu\t%s\t%s%s%s\n",
                                   static_cast<unsigned long long>(unixMicros), static_cast<unsigned long>(m_processId),
                                   m_program.c_str(), stage, detail ? "\t" : "", detail ? detail : "");
  if (length <= 0) return;
  // One write per line, so that lines of processes writing at the same time stay whole. Under
  // Wine, two threads appending through one handle at the same moment can both write at the same
  // place, one line over the other; the threads of a process (the window's and an animation's)
  // therefore take turns.
  static std::mutex writing;
  const std::lock_guard<std::mutex> turn(writing);
  DWORD written = 0;
  ::WriteFile(m_file.get(), line, static_cast<DWORD>(std::min<int>(length, sizeof(line) - 1)), &written, nullptr);
}

StartupTrace& ProcessTrace() {
  static StartupTrace processTrace = [] {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = ::GetEnvironmentVariableW(L"CORVANA_TRACE", path, static_cast<DWORD>(std::size(path)));
    // Unset, empty or too long for the buffer: no trace, and nothing more is looked up.
    const bool asked = length > 0 && length < std::size(path) && MayTraceTo(path);
    StartupTrace made(asked ? path : nullptr, asked ? ThisProgram() : std::string());
    made.MarkProcessCreated();
    return made;
  }();
  return processTrace;
}

}  // namespace trace
