#include "DriverCopy.h"

#include <algorithm>

#include "DriverService.h"
#include "LookUpFunction.h"

namespace {

// A 32-bit program on 64-bit Windows would write System32\drivers into SysWOW64\drivers; the
// kernel reads the native folder. Turns WOW64's file system redirection off on this thread for
// the scope (nothing else here loads a module meanwhile); does nothing on other systems.
class NativeSystemFolder {
 public:
  NativeSystemFolder() {
    const HMODULE kernel32 = ::GetModuleHandleW(L"kernel32");
    m_revert = LookUpFunction<RevertFn>(kernel32, "Wow64RevertWow64FsRedirection");
    const auto disable = LookUpFunction<DisableFn>(kernel32, "Wow64DisableWow64FsRedirection");
    m_active = m_revert && disable && disable(&m_previous);
  }
  ~NativeSystemFolder() {
    if (m_active) m_revert(m_previous);
  }
  NativeSystemFolder(const NativeSystemFolder&) = delete;
  NativeSystemFolder& operator=(const NativeSystemFolder&) = delete;

 private:
  using DisableFn = BOOL(WINAPI*)(PVOID*);
  using RevertFn = BOOL(WINAPI*)(PVOID);
  RevertFn m_revert = nullptr;
  PVOID m_previous = nullptr;
  bool m_active = false;
};

bool WriteAll(HANDLE file, const std::vector<uint8_t>& bytes) {
  DWORD written = 0;
  return ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size() && ::FlushFileBuffers(file);
}

bool HoldsExactly(HANDLE file, const std::vector<uint8_t>& bytes) {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file, &size) || size.QuadPart != static_cast<LONGLONG>(bytes.size())) return false;
  std::vector<uint8_t> held(bytes.size());
  DWORD read = 0;
  return ::ReadFile(file, held.data(), static_cast<DWORD>(held.size()), &read, nullptr) && read == held.size() &&
         std::equal(held.begin(), held.end(), bytes.begin());
}

}  // namespace

std::optional<std::wstring> SystemWindowsFolder() {
  wchar_t folder[MAX_PATH] = {};
  const UINT length = ::GetSystemWindowsDirectoryW(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return std::nullopt;
  return std::wstring(folder, length);
}

std::optional<std::wstring> DriverCopyPath() {
  std::optional<std::wstring> folder = SystemWindowsFolder();
  if (!folder) return std::nullopt;
  if (folder->back() != L'\\') folder->push_back(L'\\');
  return *folder + L"System32\\drivers\\" + kDriverCopyName;
}

FileHandle PlaceDriverCopy(const std::vector<uint8_t>& bytes) {
  const std::optional<std::wstring> path = DriverCopyPath();
  if (!path || bytes.empty()) return FileHandle();
  const NativeSystemFolder native;
  {
    const FileHandle writer(
        ::CreateFileW(path->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!writer || !WriteAll(writer.get(), bytes)) return FileHandle();
  }
  // The kernel maps a driver only while nobody may write its file, so the writer is closed and
  // the file held for reading alone; reading it back through that handle shows it is still ours.
  FileHandle pinned(::CreateFileW(path->c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!pinned || !HoldsExactly(pinned.get(), bytes)) return FileHandle();
  return pinned;
}
