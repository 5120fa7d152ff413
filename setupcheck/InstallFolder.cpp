#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include "InstallFolder.h"

#include <vector>

#include "Handles.h"

using setup_rules::AccessEntry;
using setup_rules::AceKind;
using setup_rules::FolderDecision;
using setup_rules::FolderFacts;
using setup_rules::FolderVerdict;
using setup_rules::InstallTarget;

namespace {

// The rights of Program Files: owned by the administrators, who with SYSTEM have full control;
// users may read and run, but not write. Not inherited from the folder above, since the launcher
// runs at every logon and the scanner loads a kernel driver from this folder.
constexpr wchar_t kProgramFilesRights[] = L"O:BAD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::wstring SidText(PSID sid) {
  if (sid == nullptr) return {};
  LPWSTR text = nullptr;
  if (!::ConvertSidToStringSidW(sid, &text)) return {};
  const LocalBlock owner(text);
  return text;
}

std::wstring CurrentUserSid() {
  KernelHandle token;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.put())) return {};
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return {};
  return SidText(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
}

// A folder opened as itself: a reparse point is opened, not what it leads to.
FileHandle OpenAsItself(const std::wstring& path, DWORD access) {
  return FileHandle(::CreateFileW(path.c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

bool ReadAttributes(HANDLE handle, std::uint32_t& attributes) {
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof(info))) return false;
  attributes = info.FileAttributes;
  return true;
}

AccessEntry EntryOf(const ACE_HEADER* header) {
  AccessEntry entry;
  entry.flags = header->AceFlags;
  if (header->AceType == ACCESS_ALLOWED_ACE_TYPE || header->AceType == ACCESS_DENIED_ACE_TYPE) {
    // Both have the layout of ACCESS_ALLOWED_ACE.
    const auto* ace = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(header);
    entry.kind = header->AceType == ACCESS_ALLOWED_ACE_TYPE ? AceKind::Allow : AceKind::Deny;
    entry.mask = ace->Mask;
    entry.sid = SidText(const_cast<DWORD*>(&ace->SidStart));
  } else {
    // An entry of another layout grants, for all this check knows, everything to somebody.
    entry.kind = AceKind::Other;
    entry.mask = setup_rules::kChangeRights;
  }
  return entry;
}

bool ReadSecurity(HANDLE handle, FolderFacts& facts) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                        &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
    return false;
  const LocalBlock descriptorOwner(descriptor);
  facts.owner = SidText(owner);
  facts.hasDacl = dacl != nullptr;
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(dacl, i, &ace)) return false;
    facts.dacl.push_back(EntryOf(static_cast<const ACE_HEADER*>(ace)));
  }
  return !facts.owner.empty();
}

bool HoldsAnything(const std::wstring& folder) {
  WIN32_FIND_DATAW found{};
  const FindHandle search(::FindFirstFileW((folder + L"\\*").c_str(), &found));
  if (!search) return false;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") return true;
  } while (::FindNextFileW(search.get(), &found));
  return false;
}

FolderFacts GatherFolder(const std::wstring& path, bool isInstallFolder) {
  FolderFacts facts;
  facts.path = path;
  const FileHandle folder = OpenAsItself(path, READ_CONTROL);
  if (!folder) {
    const DWORD error = ::GetLastError();
    facts.exists = error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
    facts.inspectable = false;
    return facts;
  }
  facts.exists = true;
  facts.inspectable = ReadAttributes(folder.get(), facts.attributes) && ReadSecurity(folder.get(), facts);
  if (isInstallFolder && facts.inspectable) facts.holdsAnything = HoldsAnything(path);
  return facts;
}

// The long form of an existing path (short names expanded), else the path itself.
std::wstring LongForm(const std::wstring& path) {
  const DWORD size = ::GetLongPathNameW(path.c_str(), nullptr, 0);
  if (size == 0) return path;
  std::wstring result(size, L'\0');
  const DWORD written = ::GetLongPathNameW(path.c_str(), result.data(), size);
  if (written == 0 || written >= size) return path;
  result.resize(written);
  return result;
}

bool SamePath(const std::wstring& a, const std::wstring& b) {
  return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

bool IsDriveRoot(const std::wstring& full) { return full.size() == 2 && full[1] == L':'; }

int Refuse(const FolderDecision& decision, const std::wstring& folder, std::wstring& message) {
  message = setup_rules::Explain(decision, folder);
  return setup_rules::ExitCodeOf(decision.verdict);
}

// The path the handle's folder has, without the "\\?\" Windows puts before it.
std::wstring FinalPath(HANDLE handle) {
  std::wstring path(32768, L'\0');
  const DWORD length = ::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (length == 0 || length >= path.size()) return {};
  path.resize(length);
  if (path.rfind(L"\\\\?\\", 0) == 0) path.erase(0, 4);
  return path;
}

}  // namespace

std::wstring FullFolderPath(const std::wstring& given) {
  // "C:" alone names the current folder of drive C; setup strips the backslash of a root it is given.
  const std::wstring folder = IsDriveRoot(given) ? given + L"\\" : given;
  const DWORD size = ::GetFullPathNameW(folder.c_str(), 0, nullptr, nullptr);
  std::wstring full(size == 0 ? folder.size() + 1 : size, L'\0');
  const DWORD written = size == 0 ? 0 : ::GetFullPathNameW(folder.c_str(), size, full.data(), nullptr);
  if (written == 0 || written >= size) {
    full = folder;
  } else {
    full.resize(written);
  }
  while (full.size() > 2 && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();
  return full;
}

InstallTarget GatherInstallTarget(const std::wstring& folder, const std::wstring& lastInstallation) {
  InstallTarget target;
  target.folder = FullFolderPath(folder);
  const std::wstring& full = target.folder;
  target.installer = CurrentUserSid();
  // Only Wine's ntdll exports wine_get_version.
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  target.wine = ntdll && ::GetProcAddress(ntdll, "wine_get_version");
  // A UNC path, or any other that does not start with a drive letter.
  target.network = full.size() < 2 || full[1] != L':' || full.rfind(L"\\\\", 0) == 0;
  if (target.network) return target;
  const std::wstring root = full.substr(0, 2) + L"\\";
  target.network = ::GetDriveTypeW(root.c_str()) == DRIVE_REMOTE;
  target.driveRoot = IsDriveRoot(full);
  if (target.network || target.driveRoot) return target;

  target.chain.push_back(GatherFolder(root, false));
  for (std::size_t at = full.find(L'\\', 3);; at = full.find(L'\\', at + 1)) {
    const std::wstring path = full.substr(0, at);
    const bool last = at == std::wstring::npos;
    const bool above = target.chain.back().exists;
    if (above) {
      target.chain.push_back(GatherFolder(path, last));
    } else {
      FolderFacts missing;
      missing.path = path;
      target.chain.push_back(std::move(missing));
    }
    if (last) break;
  }
  if (!lastInstallation.empty() && target.chain.back().exists) {
    target.lastInstallation = SamePath(LongForm(full), LongForm(FullFolderPath(lastInstallation)));
  }
  return target;
}

int CheckInstallFolder(const std::wstring& folder, const std::wstring& lastInstallation, std::wstring& message) {
  const InstallTarget target = GatherInstallTarget(folder, lastInstallation);
  return Refuse(setup_rules::DecideInstallFolder(target), target.folder, message);
}

int MakeInstallFolder(const std::wstring& folder, const std::wstring& lastInstallation, std::wstring& message) {
  const InstallTarget target = GatherInstallTarget(folder, lastInstallation);
  const FolderDecision decision = setup_rules::DecideInstallFolder(target);
  if (decision.verdict != FolderVerdict::Usable) return Refuse(decision, target.folder, message);
  const std::wstring& full = target.folder;

  PSECURITY_DESCRIPTOR rights = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(kProgramFilesRights, SDDL_REVISION_1, &rights, nullptr))
    return Refuse({FolderVerdict::FolderChangeableByOthers, full}, full, message);
  const LocalBlock rightsOwner(rights);
  // Every folder setup makes has these rights from its first moment, so nobody else can have
  // opened it with rights of their own before it is protected. One that exists by now was made
  // by somebody else since the check: it is not taken over.
  SECURITY_ATTRIBUTES attributes{sizeof(attributes), rights, FALSE};
  for (const FolderFacts& step : target.chain) {
    if (step.exists) continue;
    if (!::CreateDirectoryW(step.path.c_str(), &attributes)) {
      const bool appeared = ::GetLastError() == ERROR_ALREADY_EXISTS;
      message = L"Corvana cannot be installed in " + full + L": " + step.path +
                (appeared ? L" was made by somebody else while setup prepared it." : L" cannot be made.");
      return setup_rules::ExitCodeOf(appeared ? FolderVerdict::AlreadyExists : FolderVerdict::NotInspectable);
    }
  }

  const FileHandle installFolder = OpenAsItself(full, READ_CONTROL | WRITE_DAC | WRITE_OWNER);
  std::uint32_t found = 0;
  if (!installFolder || !ReadAttributes(installFolder.get(), found))
    return Refuse({FolderVerdict::NotInspectable, full}, full, message);
  // The folder the handle holds must be the one the path names, itself and not through a link.
  if ((found & setup_rules::kAttributeReparsePoint) != 0 || !SamePath(FinalPath(installFolder.get()), LongForm(full)))
    return Refuse({FolderVerdict::ReparsePoint, full}, full, message);
  if ((found & setup_rules::kAttributeDirectory) == 0) return Refuse({FolderVerdict::NotAFolder, full}, full, message);

  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  PSID owner = nullptr;
  ::GetSecurityDescriptorDacl(rights, &present, &dacl, &defaulted);
  ::GetSecurityDescriptorOwner(rights, &owner, &defaulted);
  if (::SetSecurityInfo(installFolder.get(), SE_FILE_OBJECT,
                        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                        owner, nullptr, dacl, nullptr) != ERROR_SUCCESS)
    return Refuse({FolderVerdict::FolderChangeableByOthers, full}, full, message);
  if (!target.lastInstallation && HoldsAnything(full)) {
    message = L"Corvana cannot be installed in " + full + L": files appeared in the folder while setup prepared it.";
    return setup_rules::ExitCodeOf(FolderVerdict::HoldsFiles);
  }
  return 0;
}
