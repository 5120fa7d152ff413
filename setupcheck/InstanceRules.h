// Whether the scanner's instance mutex "Global\Mirelune" was made by a scanner of ours, decided from
// what Windows reports about the name. No Windows headers, so it is tested on the host;
// InstanceMutex.cpp gathers the values.
//
// Any user may create a mutex under that name, in the global namespace, and give it a DACL that
// lets nobody open it. What a user cannot do is make it owned by the Administrators or SYSTEM:
// only an elevated token or the system's may name either as owner. The scanner, which runs
// elevated, creates the name owned by the Administrators and open to them and to SYSTEM only, so
// setup (elevated, or SYSTEM under a management tool) and a second scanner can always open it and
// read its owner. A name that cannot be opened, or that someone else owns, is not a scanner.
//
// Example: if (ScannerHoldsName(facts)) ... another scanner runs ...
#pragma once

#include <string>

namespace setup_rules {

// What looking up the name gave.
enum class NameLookup {
  Absent,        // nothing under the name
  Opened,        // a mutex exists and could be opened to read its owner
  AccessDenied,  // something exists under the name, its DACL keeps us out
  OtherKind,     // another kind of object (an event, a section...) holds the name
  Failed,        // the look-up failed otherwise (out of resources)
};

struct NameFacts {
  NameLookup lookup = NameLookup::Absent;
  std::wstring owner;  // the owner's SID in string form ("S-1-5-32-544"); empty when not read
};

// The owner is the Administrators group or the local system account.
bool OwnedByAdministrators(const std::wstring& ownerSid);

// A scanner of ours holds the name: a mutex owned by the Administrators or SYSTEM.
bool ScannerHoldsName(const NameFacts& facts);

// After the scanner could not create the name as its own: whether it may run all the same (the
// name is someone else's, so it says nothing about scanners), or must end (another scanner holds
// it, or the look-up failed for a reason no user can cause).
bool ScannerMayRunBeside(const NameFacts& facts);

// One line for setup's log: what the name told.
std::wstring DescribeName(const NameFacts& facts);

}  // namespace setup_rules
