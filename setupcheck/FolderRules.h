// Whether setup may install into a folder, decided from what Windows reports about the folder and
// every folder above it: attributes, owner, access entries, drive type. No Windows headers, so the
// decision is tested on the host with the values Windows returns; InstallFolder.cpp gathers them.
//
// Setup installs only into a folder it makes itself, under a parent that only administrators can
// change (above it, folders nobody else can rename or take over), or into its recorded last
// installation. A folder anybody else could rename, re-point
// (a junction), re-own or write before setup protects it would let them swap in their own
// programs, which the autostart value and Programs and Features then run as administrator.
//
// Example: FolderVerdict verdict = DecideInstallFolder(target).verdict;
//          if (verdict != FolderVerdict::Usable) return ExitCodeOf(verdict);
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace setup_rules {

// Well-known accounts as SID strings (ConvertSidToStringSidW).
inline constexpr wchar_t kAdministrators[] = L"S-1-5-32-544";
inline constexpr wchar_t kSystem[] = L"S-1-5-18";
inline constexpr wchar_t kTrustedInstaller[] = L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

// Access rights and flags with the values of winnt.h.
inline constexpr std::uint32_t kWriteData = 0x0002;     // FILE_WRITE_DATA / FILE_ADD_FILE
inline constexpr std::uint32_t kAppendData = 0x0004;    // FILE_APPEND_DATA / FILE_ADD_SUBDIRECTORY
inline constexpr std::uint32_t kDeleteChild = 0x0040;   // FILE_DELETE_CHILD
inline constexpr std::uint32_t kDelete = 0x00010000;    // DELETE: rename or remove the folder itself
inline constexpr std::uint32_t kWriteDac = 0x00040000;  // WRITE_DAC
inline constexpr std::uint32_t kWriteOwner = 0x00080000;
inline constexpr std::uint32_t kGenericAll = 0x10000000;
inline constexpr std::uint32_t kGenericWrite = 0x40000000;
inline constexpr std::uint32_t kMaximumAllowed = 0x02000000;
inline constexpr std::uint32_t kChangeRights = kWriteData | kAppendData | kDeleteChild | kDelete | kWriteDac |
                                               kWriteOwner | kGenericAll | kGenericWrite | kMaximumAllowed;
// A folder higher up only has to stay where it is and lead where it leads: nobody else may rename
// or remove what is in it, or take it over. Making things in it does not touch the path.
inline constexpr std::uint32_t kReplaceRights =
    kDeleteChild | kDelete | kWriteDac | kWriteOwner | kGenericAll | kMaximumAllowed;
inline constexpr std::uint8_t kInheritOnlyAce = 0x08;  // INHERIT_ONLY_ACE: applies only to what is below
inline constexpr std::uint32_t kAttributeDirectory = 0x10;
inline constexpr std::uint32_t kAttributeReparsePoint = 0x400;

enum class AceKind { Allow, Deny, Other };

// One entry of a folder's DACL. An entry of another layout (object, callback) is kept as Other
// and counts as granting every right to somebody untrusted: what cannot be read is not trusted.
struct AccessEntry {
  AceKind kind = AceKind::Allow;
  std::uint8_t flags = 0;
  std::uint32_t mask = 0;
  std::wstring sid;
};

// One folder on the way to the installation folder, as a handle opened without following
// reparse points shows it.
struct FolderFacts {
  std::wstring path;
  bool exists = false;
  bool inspectable = true;  // false: it exists but could not be opened or its security not read
  std::uint32_t attributes = 0;
  std::wstring owner;
  bool hasDacl = true;  // false: a NULL DACL, which grants everybody everything
  std::vector<AccessEntry> dacl;
  bool holdsAnything = false;  // only gathered for the installation folder
};

struct InstallTarget {
  std::wstring folder;            // the full path, without a trailing backslash
  bool network = false;           // a UNC path or a drive of type DRIVE_REMOTE
  bool driveRoot = false;         // the folder is the root of its drive
  bool lastInstallation = false;  // the folder is the one the last installation recorded
  std::wstring installer;         // SID of the account setup runs as (an administrator)
  // Wine runs setup: every process of that account is the administrator, so its own SID is as
  // trusted as the administrators. On Windows the same account's unelevated processes (anything
  // the administrator starts without the UAC prompt) hold that SID too, so a folder the account
  // owns or may change is not protected from them.
  bool wine = false;
  std::vector<FolderFacts> chain;  // the drive's root first, the installation folder last
};

enum class FolderVerdict {
  Usable,
  NetworkFolder,
  DriveRoot,
  ReparsePoint,
  NotAFolder,
  NotInspectable,
  ParentChangeableByOthers,
  AlreadyExists,
  HoldsFiles,
  NotOwnedByAdministrators,
  FolderChangeableByOthers,
};

struct FolderDecision {
  FolderVerdict verdict = FolderVerdict::Usable;
  std::wstring folder;  // the folder the verdict is about
};

// Accounts whose rights on a folder cannot harm the installation: the administrators, SYSTEM,
// TrustedInstaller and `installer` when given (the account setup runs as, under Wine only).
bool IsTrusted(const std::wstring& sid, const std::wstring& installer);

// An account other than the trusted ones holds one of `rights` on the folder itself (by default:
// write or make anything in it, rename or delete it, change its rights or owner), through its
// DACL or by owning it.
bool ChangeableByOthers(const FolderFacts& folder, const std::wstring& installer, std::uint32_t rights = kChangeRights);

// The account besides the administrators, SYSTEM and TrustedInstaller whose rights are trusted:
// the installer's under Wine, none on Windows.
std::wstring TrustedInstallerAccount(const InstallTarget& target);

FolderDecision DecideInstallFolder(const InstallTarget& target);

// Setup's exit code for a verdict: a Windows error code that says what is wrong (0 for Usable).
int ExitCodeOf(FolderVerdict verdict);

// The message setup shows (and a silent setup's caller reads in its log) for a refusal.
std::wstring Explain(const FolderDecision& decision, const std::wstring& installFolder);

}  // namespace setup_rules
