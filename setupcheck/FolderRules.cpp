/*
 * Judges an installation folder from gathered facts alone, without a system call, and turns the
 * judgement into an exit code and a message. DecideInstallFolder tests the target as a whole, then
 * looks for links along the chain, then checks the folders from the root down to the existing
 * parent, and last the installation folder. The first rule that fails fixes the verdict and the
 * folder it names.
 */
#include "FolderRules.h"

namespace setup_rules {

namespace {

// Windows error codes setup ends with (winerror.h).
constexpr int kErrorAccessDenied = 5;
constexpr int kErrorNetworkAccessDenied = 65;
constexpr int kErrorCannotMake = 82;
constexpr int kErrorDirNotEmpty = 145;
constexpr int kErrorBadPathname = 161;
constexpr int kErrorAlreadyExists = 183;
constexpr int kErrorDirectory = 267;
constexpr int kErrorInvalidOwner = 1307;
constexpr int kErrorReparsePointEncountered = 4395;

}  // namespace

// An empty installer must match nothing: an entry of kind Other, or one whose SID could not be
// converted, carries an empty sid and would otherwise compare equal to it.
bool IsTrusted(const std::wstring& sid, const std::wstring& installer) {
  return sid == kAdministrators || sid == kSystem || sid == kTrustedInstaller ||
         (!installer.empty() && sid == installer);
}

bool ChangeableByOthers(const FolderFacts& folder, const std::wstring& installer, std::uint32_t rights) {
  // An owner may always change the DACL, whatever it says.
  if (!IsTrusted(folder.owner, installer)) return true;
  if (!folder.hasDacl) return true;
  for (const AccessEntry& entry : folder.dacl) {
    // A deny entry takes nothing away that this check counts on; an inherit-only one (such as
    // CREATOR OWNER's) applies to what is created below, which setup gives its own rights.
    if (entry.kind == AceKind::Deny || (entry.flags & kInheritOnlyAce) != 0) continue;
    // One shared bit is enough. The users' 0x1200a9 on Program Files has none of kChangeRights,
    // while 0x0004 is in kChangeRights but not in kReplaceRights.
    if ((entry.mask & rights) != 0 && !IsTrusted(entry.sid, installer)) return true;
  }
  return false;
}

std::wstring TrustedInstallerAccount(const InstallTarget& target) { return target.wine ? target.installer : L""; }

FolderDecision DecideInstallFolder(const InstallTarget& target) {
  const std::wstring installer = TrustedInstallerAccount(target);
  // These two refusals must come before anything reads the chain: GatherInstallTarget leaves it
  // empty for them, and chain.back() needs an element.
  if (target.network) return {FolderVerdict::NetworkFolder, target.folder};
  if (target.driveRoot || target.chain.size() < 2) return {FolderVerdict::DriveRoot, target.folder};
  // A reparse point anywhere leads somewhere else than the path says, now or later.
  for (const FolderFacts& folder : target.chain) {
    if (folder.exists && folder.inspectable && (folder.attributes & kAttributeReparsePoint) != 0)
      return {FolderVerdict::ReparsePoint, folder.path};
  }
  const FolderFacts& install = target.chain.back();
  // The deepest folder above the installation that exists: setup makes everything below it.
  std::size_t parent = 0;
  while (parent + 2 < target.chain.size() && target.chain[parent + 1].exists) ++parent;
  // parent stops short of the installation folder. For C:\, C:\P, C:\P\A and C:\P\A\B with A
  // missing it is 1, so the root and C:\P are checked.
  for (std::size_t i = 0; i <= parent; ++i) {
    const FolderFacts& above = target.chain[i];
    // Tested before the attributes, which may still be 0 here and would then give NotAFolder. A
    // root that could not be opened is refused here too.
    if (!above.inspectable) return {FolderVerdict::NotInspectable, above.path};
    if ((above.attributes & kAttributeDirectory) == 0) return {FolderVerdict::NotAFolder, above.path};
    if (ChangeableByOthers(above, installer, i == parent ? kChangeRights : kReplaceRights))
      return {FolderVerdict::ParentChangeableByOthers, above.path};
  }
  if (!install.exists) return {FolderVerdict::Usable, install.path};
  if (!install.inspectable) return {FolderVerdict::NotInspectable, install.path};
  if ((install.attributes & kAttributeDirectory) == 0) return {FolderVerdict::NotAFolder, install.path};
  // An existing folder other than the recorded one is refused either way; holdsAnything merely
  // chooses between exit codes 145 and 183.
  if (!target.lastInstallation) {
    return {install.holdsAnything ? FolderVerdict::HoldsFiles : FolderVerdict::AlreadyExists, install.path};
  }
  // The recorded installation: setup made it with the rights of Program Files, so the
  // administrators (or SYSTEM) own it and nobody else may change it.
  if (install.owner != kAdministrators && install.owner != kSystem && !(installer.size() && install.owner == installer))
    return {FolderVerdict::NotOwnedByAdministrators, install.path};
  // The owner has just passed a narrower test than IsTrusted, one without TrustedInstaller, so
  // only the DACL can fail here.
  if (ChangeableByOthers(install, installer)) return {FolderVerdict::FolderChangeableByOthers, install.path};
  return {FolderVerdict::Usable, install.path};
}

int ExitCodeOf(FolderVerdict verdict) {
  switch (verdict) {
    case FolderVerdict::Usable: return 0;
    case FolderVerdict::NetworkFolder: return kErrorNetworkAccessDenied;
    case FolderVerdict::DriveRoot: return kErrorBadPathname;
    case FolderVerdict::ReparsePoint: return kErrorReparsePointEncountered;
    case FolderVerdict::NotAFolder: return kErrorDirectory;
    case FolderVerdict::NotInspectable: return kErrorAccessDenied;
    case FolderVerdict::ParentChangeableByOthers: return kErrorCannotMake;
    case FolderVerdict::AlreadyExists: return kErrorAlreadyExists;
    case FolderVerdict::HoldsFiles: return kErrorDirNotEmpty;
    case FolderVerdict::NotOwnedByAdministrators: return kErrorInvalidOwner;
    // Shares 5 with NotInspectable, so the message, not the code, tells the two apart.
    case FolderVerdict::FolderChangeableByOthers: return kErrorAccessDenied;
  }
  // A value without a case ends in a refusal, not in 0.
  return kErrorAccessDenied;
}

std::wstring Explain(const FolderDecision& decision, const std::wstring& installFolder) {
  const std::wstring start = L"Corvana cannot be installed in " + installFolder + L": ";
  const std::wstring& folder = decision.folder;
  switch (decision.verdict) {
    // CheckInstallFolder passes Usable here too, which leaves its message empty.
    case FolderVerdict::Usable: return {};
    case FolderVerdict::NetworkFolder: return start + L"it is a network folder. Choose a folder on a local drive.";
    case FolderVerdict::DriveRoot: return start + L"choose a folder of its own, not the root of a drive.";
    case FolderVerdict::ReparsePoint:
      return start + folder + L" is a junction or link to another place. Choose a folder without one.";
    case FolderVerdict::NotAFolder: return start + folder + L" is a file, not a folder.";
    case FolderVerdict::NotInspectable: return start + L"the rights of " + folder + L" cannot be read.";
    case FolderVerdict::ParentChangeableByOthers:
      return start + L"users other than the administrators can change " + folder +
             L". Choose a folder under Program Files.";
    case FolderVerdict::AlreadyExists:
      return start + L"the folder already exists and is not an installation of Corvana. Choose a new folder.";
    case FolderVerdict::HoldsFiles:
      return start + L"the folder already holds files that are not an installation of Corvana. Choose a new folder.";
    case FolderVerdict::NotOwnedByAdministrators: return start + L"the folder is not owned by the administrators.";
    case FolderVerdict::FolderChangeableByOthers:
      return start + L"the folder cannot be protected from changes by other users.";
  }
  return start + L"the folder cannot be used.";
}

}  // namespace setup_rules
