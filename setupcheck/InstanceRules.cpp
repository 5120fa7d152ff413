/*
 * Judges a mutex name from two facts, the lookup result and the owner's SID as text.
 * ScannerHoldsName is the base test; ScannerMayRunBeside and DescribeName both build on it.
 */
#include "InstanceRules.h"

namespace setup_rules {

namespace {

constexpr wchar_t kAdministratorsSid[] = L"S-1-5-32-544";
constexpr wchar_t kLocalSystemSid[] = L"S-1-5-18";

}  // namespace

bool OwnedByAdministrators(const std::wstring& ownerSid) {
  return ownerSid == kAdministratorsSid || ownerSid == kLocalSystemSid;
}

bool ScannerHoldsName(const NameFacts& facts) {
  const bool exists = facts.lookup == NameLookup::Opened || facts.lookup == NameLookup::AccessDenied;
  // An empty owner equals neither SID, so a name whose owner could not be read is not counted as a
  // scanner's.
  return exists && OwnedByAdministrators(facts.owner);
}

bool ScannerMayRunBeside(const NameFacts& facts) {
  // Opened with owner S-1-5-21-... gives true; Opened with S-1-5-32-544 gives false, and so does
  // Failed whatever the owner.
  return !ScannerHoldsName(facts) && facts.lookup != NameLookup::Failed;
}

std::wstring DescribeName(const NameFacts& facts) {
  switch (facts.lookup) {
    case NameLookup::Absent: return L"no instance mutex";
    case NameLookup::OtherKind: return L"another kind of object holds the instance mutex's name";
    case NameLookup::Failed: return L"the instance mutex could not be looked up";
    case NameLookup::Opened:
    case NameLookup::AccessDenied: break;
  }
  const std::wstring owner = facts.owner.empty() ? L"an owner that cannot be read" : L"owner " + facts.owner;
  const std::wstring access = facts.lookup == NameLookup::AccessDenied ? L", closed to us" : L"";
  return L"instance mutex of " + owner + access +
         (ScannerHoldsName(facts) ? L": a scanner's" : L": not a scanner's, not counted");
}

}  // namespace setup_rules
