// Whether a scanner that could not create its instance mutex may run all the same, and whether
// setup counts the name, on what Windows reports about it: CreateMutexW's error
// (ERROR_ALREADY_EXISTS, ERROR_ACCESS_DENIED, ERROR_INVALID_HANDLE for another kind of object)
// and the owner SID GetSecurityInfo reads where the name's DACL lets us.
#include "InstanceRules.h"

#include <gtest/gtest.h>

#include <ostream>

using namespace setup_rules;

namespace {

constexpr wchar_t kUserSid[] = L"S-1-5-21-1004336348-1177238915-682003330-1001";

struct NameCase {
  const char* name;
  NameFacts facts;
  bool scannerHoldsIt;  // a scanner of ours runs: setup waits, a second scanner ends
  bool mayRunBeside;    // the scanner runs without the name
};

const NameCase kCases[] = {
    {"an elevated scanner's mutex", {NameLookup::Opened, L"S-1-5-32-544"}, true, false},
    {"a mutex made by a scanner run as SYSTEM", {NameLookup::Opened, L"S-1-5-18"}, true, false},
    {"the Administrators' mutex, closed to this token", {NameLookup::AccessDenied, L"S-1-5-32-544"}, true, false},
    {"a user's mutex (squatted)", {NameLookup::Opened, kUserSid}, false, true},
    {"a user's mutex with a deny-all DACL: owner unread", {NameLookup::AccessDenied, L""}, false, true},
    {"a user's mutex with a deny-all DACL: owner read", {NameLookup::AccessDenied, kUserSid}, false, true},
    {"owned by the Users group", {NameLookup::Opened, L"S-1-5-32-545"}, false, true},
    {"owned by Local Service", {NameLookup::Opened, L"S-1-5-19"}, false, true},
    {"owned by Network Service", {NameLookup::Opened, L"S-1-5-20"}, false, true},
    {"an Administrators-like SID of a domain", {NameLookup::Opened, L"S-1-5-21-1-2-3-544"}, false, true},
    {"opened, owner unread", {NameLookup::Opened, L""}, false, true},
    {"an event under the name", {NameLookup::OtherKind, L""}, false, true},
    {"the look-up failed (out of resources)", {NameLookup::Failed, L""}, false, false},
};

void PrintTo(const NameCase& c, std::ostream* out) { *out << c.name; }

class InstanceNameTest : public testing::TestWithParam<NameCase> {};

TEST_P(InstanceNameTest, CountsOnlyANameAnAdministratorsScannerOwns) {
  const NameCase& c = GetParam();
  EXPECT_EQ(ScannerHoldsName(c.facts), c.scannerHoldsIt) << c.name;
  EXPECT_EQ(ScannerMayRunBeside(c.facts), c.mayRunBeside) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Names, InstanceNameTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<NameCase>& info) { return std::to_string(info.index); });

TEST(InstanceName, NoMutexIsNoScanner) {
  EXPECT_FALSE(ScannerHoldsName({NameLookup::Absent, L""}));
  EXPECT_EQ(DescribeName({NameLookup::Absent, L""}), L"no instance mutex");
}

}  // namespace
