// The installation folder decision on the values Windows reports for the folders on the way:
// the owners and DACLs of a Windows 10 system drive and Program Files, junctions, folders users
// made or can change, and what Wine reports.
#include "FolderRules.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

using namespace setup_rules;

namespace {

const std::wstring kInstaller = L"S-1-5-21-1004336348-1177238915-682003330-500";
const std::wstring kUser = L"S-1-5-21-1004336348-1177238915-682003330-1001";
const std::wstring kUsers = L"S-1-5-32-545";
const std::wstring kAuthenticatedUsers = L"S-1-5-11";
const std::wstring kEveryone = L"S-1-1-0";
const std::wstring kCreatorOwner = L"S-1-3-0";
const std::wstring kAllAppPackages = L"S-1-15-2-1";
// kModify is kFullControl less 0xc0040: the rights to change the DACL, to take ownership and to
// delete children. It still holds 0x10000, the right to delete the folder itself. kReadExecute has
// no bit that changes anything.
constexpr std::uint32_t kFullControl = 0x1f01ff;
constexpr std::uint32_t kModify = 0x1301bf;
constexpr std::uint32_t kReadExecute = 0x1200a9;
constexpr std::uint8_t kObjectInherit = 0x01, kContainerInherit = 0x02, kInherited = 0x10;

// By default the entry applies to the folder that carries it and passes to the files and folders
// below. Passing 0 keeps it on that folder alone; adding kInheritOnlyAce does the reverse and
// leaves the folder itself out.
AccessEntry Allow(const std::wstring& sid, std::uint32_t mask,
                  std::uint8_t flags = kObjectInherit | kContainerInherit) {
  return {AceKind::Allow, flags, mask, sid};
}

FolderFacts Folder(const std::wstring& path, const std::wstring& owner, std::vector<AccessEntry> dacl) {
  FolderFacts facts;
  facts.path = path;
  facts.exists = true;
  facts.attributes = kAttributeDirectory;
  facts.owner = owner;
  facts.dacl = std::move(dacl);
  return facts;
}

FolderFacts Missing(const std::wstring& path) {
  FolderFacts facts;
  facts.path = path;
  return facts;
}

// C:\ of Windows 10: users may make folders in it (AppendData on the folder itself) and get
// Modify on what they make (inherit-only).
FolderFacts SystemDrive() {
  return Folder(L"C:\\", kTrustedInstaller,
                {Allow(kAdministrators, kFullControl), Allow(kSystem, kFullControl), Allow(kUsers, kReadExecute),
                 Allow(kAuthenticatedUsers, kAppendData, 0),
                 Allow(kAuthenticatedUsers, kModify, kObjectInherit | kContainerInherit | kInheritOnlyAce),
                 Allow(kCreatorOwner, kGenericAll, kObjectInherit | kContainerInherit | kInheritOnlyAce)});
}

FolderFacts ProgramFiles() {
  // Users and application packages can only read and run here, and the full rights of Creator
  // Owner are inherit-only, so they give nothing on this folder. That makes it fit as the direct
  // parent of a new installation folder.
  return Folder(L"C:\\Program Files (x86)", kTrustedInstaller,
                {Allow(kTrustedInstaller, kFullControl, kContainerInherit), Allow(kSystem, kModify, 0),
                 Allow(kAdministrators, kModify, 0), Allow(kUsers, kReadExecute, 0),
                 Allow(kCreatorOwner, kGenericAll, kObjectInherit | kContainerInherit | kInheritOnlyAce),
                 Allow(kAllAppPackages, kReadExecute)});
}

// A folder setup made: the rights of Program Files, owned by the administrators.
FolderFacts MadeBySetup(const std::wstring& path) {
  return Folder(path, kAdministrators,
                {Allow(kSystem, kFullControl), Allow(kAdministrators, kFullControl), Allow(kUsers, kReadExecute)});
}

// A folder a user made under C:\: owned by them, Modify inherited for Authenticated Users.
FolderFacts MadeByUser(const std::wstring& path) {
  // Two properties count against this folder: a user owns it, and Authenticated Users hold Modify.
  // kInherited only records where an entry came from; without kInheritOnlyAce the entry applies to
  // the folder itself.
  return Folder(path, kUser,
                {Allow(kAdministrators, kFullControl, kInherited), Allow(kSystem, kFullControl, kInherited),
                 Allow(kAuthenticatedUsers, kModify, kInherited), Allow(kUsers, kReadExecute, kInherited)});
}

// The chain runs from the drive root down to the installation folder and must not be empty,
// because its last element supplies target.folder. That path is copied before the chain is moved
// away. The element before the last is the direct parent.
InstallTarget Target(std::vector<FolderFacts> chain, bool lastInstallation = false) {
  InstallTarget target;
  target.folder = chain.back().path;
  target.installer = kInstaller;
  target.lastInstallation = lastInstallation;
  target.chain = std::move(chain);
  return target;
}

InstallTarget UnderWine(InstallTarget target) {
  target.wine = true;
  return target;
}

// C:\Users of Windows 10, and the profile folder of the administrator who runs setup: SYSTEM,
// the administrators and that account have full control (icacls shows (OI)(CI)(F) for each).
FolderFacts UsersFolder() {
  return Folder(L"C:\\Users", kSystem,
                {Allow(kSystem, kFullControl), Allow(kAdministrators, kFullControl), Allow(kUsers, kReadExecute),
                 Allow(kEveryone, kReadExecute)});
}
FolderFacts AdministratorsProfile() {
  // The entry for kInstaller is what makes this folder unfit on Windows: the account that runs
  // setup counts among the others there, although it is an administrator.
  return Folder(L"C:\\Users\\Admin", kSystem,
                {Allow(kSystem, kFullControl), Allow(kAdministrators, kFullControl), Allow(kInstaller, kFullControl)});
}

const std::wstring kInstall = L"C:\\Program Files (x86)\\Corvana";

FolderFacts WithAttributes(FolderFacts facts, std::uint32_t attributes) {
  facts.attributes = attributes;
  return facts;
}

// For an existing folder that is not the last installation, this turns the expected verdict from
// AlreadyExists into HoldsFiles. The last installation may hold files and stays Usable.
FolderFacts Holding(FolderFacts facts) {
  facts.holdsAnything = true;
  return facts;
}

// Owner and DACL are emptied so that the facts carry no values that were never read. The path
// stays, so the decision can still name the folder.
FolderFacts Uninspectable(FolderFacts facts) {
  facts.inspectable = false;
  facts.owner.clear();
  facts.dacl.clear();
  return facts;
}

struct FolderCase {
  const char* name;
  InstallTarget target;
  FolderVerdict verdict;
  std::wstring about;  // the folder the verdict names
};

// No chain and no installer are given, so the decision has to refuse a network path without any
// folder facts, and it names the path as requested.
InstallTarget Network(const std::wstring& path) {
  InstallTarget target;
  target.folder = path;
  target.network = true;
  return target;
}

InstallTarget Root() {
  InstallTarget target = Target({SystemDrive()});
  target.driveRoot = true;
  return target;
}

std::vector<FolderCase> FolderCases() {
  const FolderFacts drive = SystemDrive();
  const FolderFacts programFiles = ProgramFiles();
  // Owner and rights are those setup gives, so only the reparse bit can bring the refusal. A
  // junction sends what is written under this path to another place, which these facts do not
  // describe.
  const FolderFacts junction = WithAttributes(MadeBySetup(kInstall), kAttributeDirectory | kAttributeReparsePoint);
  // The DACL stays fit and only the owner changes. Ownership counts on its own because an owner
  // can normally rewrite the DACL and so grant itself the rest.
  FolderFacts userOwnedProgramFolder = MadeBySetup(L"C:\\Program Files (x86)\\Vendor");
  userOwnedProgramFolder.owner = kUser;
  // On Windows a missing DACL grants everybody full access, while an empty one grants nobody any.
  // The entry list is empty in both, so hasDacl has to carry the difference.
  FolderFacts nullDacl = MadeBySetup(L"C:\\Program Files (x86)\\Vendor");
  nullDacl.hasDacl = false;
  nullDacl.dacl.clear();
  // An entry of kind Other carries no SID to compare, so its change rights are expected to count
  // as held by somebody else. Skipping the entry would make the folder look fit.
  FolderFacts otherAce = MadeBySetup(L"C:\\Program Files (x86)\\Vendor");
  otherAce.dacl.push_back({AceKind::Other, 0, kChangeRights, L""});
  // Neither added entry gives a right on this folder: the first denies, the second only passes to
  // folders below. Judging by mask and SID alone would refuse the folder, but Usable is expected.
  FolderFacts denyAndInheritOnly = MadeBySetup(L"C:\\Program Files (x86)\\Vendor");
  denyAndInheritOnly.dacl.push_back({AceKind::Deny, 0, kFullControl, kEveryone});
  denyAndInheritOnly.dacl.push_back(Allow(kCreatorOwner, kGenericAll, kContainerInherit | kInheritOnlyAce));
  // On the installation folder a wrong owner gets its own verdict, NotOwnedByAdministrators; the
  // same owner on a folder above yields ParentChangeableByOthers.
  FolderFacts userOwnedInstall = MadeBySetup(kInstall);
  userOwnedInstall.owner = kUser;
  FolderFacts systemOwnedInstall = MadeBySetup(kInstall);
  systemOwnedInstall.owner = kSystem;
  FolderFacts writableInstall = MadeBySetup(kInstall);
  writableInstall.dacl.push_back(Allow(kUsers, kModify, kInherited));
  FolderFacts ownedByInstaller = MadeBySetup(L"D:\\Apps");
  ownedByInstaller.owner = kInstaller;
  // kDeleteChild lets its holder rename or remove a child whatever the child's own DACL says. That
  // is why D:\Apps is refused even as an ancestor, with a fit Vendor folder between it and the new
  // one.
  FolderFacts installerMayRename = MadeBySetup(L"D:\\Apps");
  installerMayRename.dacl.push_back(Allow(kInstaller, kDeleteChild, 0));
  FolderFacts installerOwnedInstall = MadeBySetup(kInstall);
  installerOwnedInstall.owner = kInstaller;
  FolderFacts fileOnTheWay = MadeBySetup(L"C:\\Program Files (x86)\\Vendor");
  fileOnTheWay.attributes = 0x20;  // FILE_ATTRIBUTE_ARCHIVE: a file

  // What Wine reports: everything owned by the account Wine runs as (the installer), which has
  // full control; everybody may read, and write where the Unix folder lets everybody write.
  const auto wine = [](const std::wstring& path, std::uint32_t everyone) {
    // The second parameter is the mask Everyone gets. The value used for Z:\tmp, 0x1301ff, is
    // kModify plus 0x40, the right to delete children, so that folder is refused even with the
    // Wine flag set.
    return Folder(path, kInstaller,
                  {Allow(kSystem, kFullControl), Allow(kInstaller, kFullControl), Allow(kEveryone, everyone)});
  };

  return {
      {"new folder under Program Files", Target({drive, programFiles, Missing(kInstall)}), FolderVerdict::Usable,
       kInstall},
      {"new folders below a new vendor folder",
       Target({drive, programFiles, Missing(L"C:\\Program Files (x86)\\Vendor"),
               Missing(L"C:\\Program Files (x86)\\Vendor\\Corvana")}),
       FolderVerdict::Usable, L"C:\\Program Files (x86)\\Vendor\\Corvana"},
      {"UNC path", Network(L"\\\\server\\share\\Corvana"), FolderVerdict::NetworkFolder, L"\\\\server\\share\\Corvana"},
      {"drive root", Root(), FolderVerdict::DriveRoot, L"C:\\"},
      {"installation folder is a junction", Target({drive, programFiles, junction}), FolderVerdict::ReparsePoint,
       kInstall},
      {"folder above is a junction",
       Target({drive, WithAttributes(programFiles, kAttributeDirectory | kAttributeReparsePoint), Missing(kInstall)}),
       FolderVerdict::ReparsePoint, L"C:\\Program Files (x86)"},
      {"junction as the last installation", Target({drive, programFiles, junction}, true), FolderVerdict::ReparsePoint,
       kInstall},
      {"new folder directly under C:\\, where users make folders", Target({drive, Missing(L"C:\\Corvana")}),
       FolderVerdict::ParentChangeableByOthers, L"C:\\"},
      {"folder a user made, under a root that is admin-only",
       Target({MadeBySetup(L"D:\\"), MadeByUser(L"D:\\Tools"), Missing(L"D:\\Tools\\Corvana")}),
       FolderVerdict::ParentChangeableByOthers, L"D:\\Tools"},
      {"C:\\Tools made by a user, higher up: users may rename it and rebuild the tree",
       Target({drive, MadeByUser(L"C:\\Tools"), MadeBySetup(L"C:\\Tools\\Vendor"),
               Missing(L"C:\\Tools\\Vendor\\Corvana")}),
       FolderVerdict::ParentChangeableByOthers, L"C:\\Tools"},
      {"vendor folder owned by a user", Target({drive, programFiles, userOwnedProgramFolder, Missing(L"X")}),
       FolderVerdict::ParentChangeableByOthers, L"C:\\Program Files (x86)\\Vendor"},
      {"vendor folder without a DACL", Target({drive, programFiles, nullDacl, Missing(L"X")}),
       FolderVerdict::ParentChangeableByOthers, L"C:\\Program Files (x86)\\Vendor"},
      {"vendor folder with an entry of unknown layout", Target({drive, programFiles, otherAce, Missing(L"X")}),
       FolderVerdict::ParentChangeableByOthers, L"C:\\Program Files (x86)\\Vendor"},
      {"deny entries and inherit-only entries", Target({drive, programFiles, denyAndInheritOnly, Missing(L"X")}),
       FolderVerdict::Usable, L"X"},
      {"a file on the way", Target({drive, programFiles, fileOnTheWay, Missing(L"X")}), FolderVerdict::NotAFolder,
       L"C:\\Program Files (x86)\\Vendor"},
      {"folder above cannot be read", Target({drive, Uninspectable(programFiles), Missing(kInstall)}),
       FolderVerdict::NotInspectable, L"C:\\Program Files (x86)"},
      {"existing empty folder that is not the last installation", Target({drive, programFiles, MadeBySetup(kInstall)}),
       FolderVerdict::AlreadyExists, kInstall},
      {"existing folder with files", Target({drive, programFiles, Holding(MadeBySetup(kInstall))}),
       FolderVerdict::HoldsFiles, kInstall},
      {"last installation", Target({drive, programFiles, Holding(MadeBySetup(kInstall))}, true), FolderVerdict::Usable,
       kInstall},
      {"last installation owned by SYSTEM", Target({drive, programFiles, systemOwnedInstall}, true),
       FolderVerdict::Usable, kInstall},
      {"last installation owned by a user", Target({drive, programFiles, userOwnedInstall}, true),
       FolderVerdict::NotOwnedByAdministrators, kInstall},
      {"last installation users may write", Target({drive, programFiles, writableInstall}, true),
       FolderVerdict::FolderChangeableByOthers, kInstall},
      {"last installation that cannot be read",
       Target({drive, programFiles, Uninspectable(MadeBySetup(kInstall))}, true), FolderVerdict::NotInspectable,
       kInstall},
      {"last installation under a folder a user made",
       Target({MadeBySetup(L"D:\\"), MadeByUser(L"D:\\Tools"), MadeBySetup(L"D:\\Tools\\Corvana")}, true),
       FolderVerdict::ParentChangeableByOthers, L"D:\\Tools"},
      {"Wine: Program Files",
       UnderWine(
           Target({wine(L"C:\\", kReadExecute), wine(L"C:\\Program Files (x86)", kReadExecute), Missing(kInstall)})),
       FolderVerdict::Usable, kInstall},
      {"Wine: the last installation",
       UnderWine(Target({wine(L"C:\\", kReadExecute), wine(L"C:\\Program Files (x86)", kReadExecute),
                         Holding(wine(kInstall, kReadExecute))},
                        true)),
       FolderVerdict::Usable, kInstall},
      {"Wine: a folder everybody may write",
       UnderWine(Target({wine(L"Z:\\", kReadExecute), wine(L"Z:\\tmp", 0x1301ff), Missing(L"Z:\\tmp\\Corvana")})),
       FolderVerdict::ParentChangeableByOthers, L"Z:\\tmp"},
      // The administrator's own account is no administrator when it runs without the UAC
      // prompt: what it may change, its unelevated programs may change.
      {"the administrator's own profile (/D=C:\\Users\\Admin\\Corvana)",
       Target({drive, UsersFolder(), AdministratorsProfile(), Missing(L"C:\\Users\\Admin\\Corvana")}),
       FolderVerdict::ParentChangeableByOthers, L"C:\\Users\\Admin"},
      {"a folder the administrator's account owns, with the rights of Program Files",
       Target({MadeBySetup(L"D:\\"), ownedByInstaller, Missing(L"D:\\Apps\\Corvana")}),
       FolderVerdict::ParentChangeableByOthers, L"D:\\Apps"},
      {"a folder higher up that the administrator's account may rename things in",
       Target({MadeBySetup(L"D:\\"), installerMayRename, MadeBySetup(L"D:\\Apps\\Vendor"),
               Missing(L"D:\\Apps\\Vendor\\Corvana")}),
       FolderVerdict::ParentChangeableByOthers, L"D:\\Apps"},
      {"the last installation owned by the administrator's account",
       Target({drive, programFiles, installerOwnedInstall}, true), FolderVerdict::NotOwnedByAdministrators, kInstall},
      {"Wine's values on Windows",
       Target({wine(L"C:\\", kReadExecute), wine(L"C:\\Program Files (x86)", kReadExecute), Missing(kInstall)}),
       FolderVerdict::ParentChangeableByOthers, L"C:\\"},
  };
}

// ctest lists each case by its name.
void PrintTo(const FolderCase& c, std::ostream* out) { *out << c.name; }

class FolderDecisionTest : public testing::TestWithParam<FolderCase> {};

TEST_P(FolderDecisionTest, DecidesAndNamesTheFolder) {
  const FolderCase& c = GetParam();
  const FolderDecision decision = DecideInstallFolder(c.target);
  EXPECT_EQ(decision.verdict, c.verdict) << c.name;
  EXPECT_EQ(decision.folder, c.about) << c.name;
}

// GoogleTest allows only letters, digits and underscores in a parameter name, so the index serves
// as the name and PrintTo supplies the readable text. A case added in the middle shifts the index
// of those after it.
INSTANTIATE_TEST_SUITE_P(Cases, FolderDecisionTest, testing::ValuesIn(FolderCases()),
                         [](const testing::TestParamInfo<FolderCase>& info) { return std::to_string(info.index); });

// Users holding one right on the folder setup makes its folder in (the parent), or on a folder
// higher up (an ancestor): a parent must not let them write or make anything in it, rename,
// remove, re-own or re-permit it; an ancestor must only not let them rename or remove what is in
// it, or take it over. Reading, running and attributes never matter.
struct RightCase {
  std::uint32_t mask;
  bool unfitParent;
  bool unfitAncestor;
};

void PrintTo(const RightCase& c, std::ostream* out) { *out << "mask 0x" << std::hex << c.mask; }

class RightTest : public testing::TestWithParam<RightCase> {};

// The same vendor folder stands in two chains: directly above the new folder, then one level
// higher with a fit folder between. Its position in the chain makes it parent or ancestor, not the
// path text, as the new folder's path does not even begin with that of vendor.
TEST_P(RightTest, UsersWithTheRight) {
  const RightCase& c = GetParam();
  FolderFacts vendor = MadeBySetup(L"C:\\Program Files (x86)\\Vendor");
  vendor.dacl.push_back(Allow(kUsers, c.mask, 0));
  const FolderFacts below = MadeBySetup(L"C:\\Program Files (x86)\\Vendor\\Tools");
  const InstallTarget asParent = Target({SystemDrive(), ProgramFiles(), vendor, Missing(L"C:\\V\\Corvana")});
  const InstallTarget asAncestor = Target({SystemDrive(), ProgramFiles(), vendor, below, Missing(L"C:\\V\\Corvana")});
  EXPECT_EQ(DecideInstallFolder(asParent).verdict == FolderVerdict::ParentChangeableByOthers, c.unfitParent)
      << std::hex << c.mask;
  EXPECT_EQ(DecideInstallFolder(asAncestor).verdict == FolderVerdict::ParentChangeableByOthers, c.unfitAncestor)
      << std::hex << c.mask;
  // back() is the entry added for kUsers above, so it must stay the last one. The two chains hold
  // copies and are not affected. The mask is kept and only the holder changes, which shows that
  // the SID decides.
  vendor.dacl.back().sid = kAdministrators;
  EXPECT_FALSE(ChangeableByOthers(vendor, kInstaller)) << "the same right for the administrators";
}

// kModify is unfit in both places because it holds the write bits 0x2 and 0x4 and the delete bit
// 0x10000. kGenericWrite allows writing but not deleting, so it rules out a parent only. The last
// three rows guard against refusing folders for harmless rights.
INSTANTIATE_TEST_SUITE_P(Rights, RightTest,
                         testing::Values(RightCase{kWriteData, true, false}, RightCase{kAppendData, true, false},
                                         RightCase{kGenericWrite, true, false}, RightCase{kDeleteChild, true, true},
                                         RightCase{kDelete, true, true}, RightCase{kWriteDac, true, true},
                                         RightCase{kWriteOwner, true, true}, RightCase{kGenericAll, true, true},
                                         RightCase{kMaximumAllowed, true, true}, RightCase{kModify, true, true},
                                         RightCase{kReadExecute, false, false},
                                         RightCase{0x100 /* write attributes */, false, false},
                                         RightCase{0x80000000 /* generic read */, false, false}));

// The installer's own SID is accepted here, yet the folder cases refuse that account on Windows
// and accept it under Wine. IsTrusted is given no Wine flag, so its callers have to make that
// distinction.
TEST(FolderTrust, TheInstallingAdministratorAndTheSystemAccountsOnly) {
  EXPECT_TRUE(IsTrusted(kAdministrators, kInstaller));
  EXPECT_TRUE(IsTrusted(kSystem, kInstaller));
  EXPECT_TRUE(IsTrusted(kTrustedInstaller, kInstaller));
  EXPECT_TRUE(IsTrusted(kInstaller, kInstaller));
  EXPECT_FALSE(IsTrusted(kUser, kInstaller));
  EXPECT_FALSE(IsTrusted(kUsers, kInstaller));
  EXPECT_FALSE(IsTrusted(kAuthenticatedUsers, kInstaller));
  EXPECT_FALSE(IsTrusted(kCreatorOwner, kInstaller));
  // The two arguments are equal, so a bare comparison with the installer's SID would say yes. An
  // owner that was not read must not pass that way.
  EXPECT_FALSE(IsTrusted(L"", L"")) << "an owner that could not be read";
}

// Every refusal ends setup with its own Windows error code, and its message names the folder.
TEST(FolderExitCodes, OnePerRefusal) {
  // NotInspectable and FolderChangeableByOthers share code 5, so the exit code alone does not tell
  // these two apart.
  const std::vector<std::pair<FolderVerdict, int>> codes = {
      {FolderVerdict::Usable, 0},
      {FolderVerdict::NetworkFolder, 65},
      {FolderVerdict::DriveRoot, 161},
      {FolderVerdict::ReparsePoint, 4395},
      {FolderVerdict::NotAFolder, 267},
      {FolderVerdict::NotInspectable, 5},
      {FolderVerdict::ParentChangeableByOthers, 82},
      {FolderVerdict::AlreadyExists, 183},
      {FolderVerdict::HoldsFiles, 145},
      {FolderVerdict::NotOwnedByAdministrators, 1307},
      {FolderVerdict::FolderChangeableByOthers, 5},
  };
  for (const auto& [verdict, code] : codes) {
    EXPECT_EQ(ExitCodeOf(verdict), code) << static_cast<int>(verdict);
    // The decision blames C:\Tools while the request was for C:\Tools\Corvana. With two different
    // paths the checks can tell that the opening names the requested folder and the reason names
    // the one at fault.
    const std::wstring message = Explain({verdict, L"C:\\Tools"}, L"C:\\Tools\\Corvana");
    if (verdict == FolderVerdict::Usable) {
      EXPECT_TRUE(message.empty());
    } else {
      EXPECT_EQ(message.rfind(L"Corvana cannot be installed in C:\\Tools\\Corvana: ", 0), 0u) << code;
    }
  }
  EXPECT_NE(
      Explain({FolderVerdict::ReparsePoint, L"C:\\Tools"}, L"C:\\Tools\\Corvana").find(L"C:\\Tools is a junction"),
      std::wstring::npos);
}

}  // namespace
