// The decision whether the console check may try to load the driver. Wine shows the token side
// for real (tests/e2e/test_check_tool.py runs the program with a limited token), but its service
// control manager never refuses access, so that side is decided here from the facts alone.
#include <gtest/gtest.h>

#include "AdministratorRights.h"

namespace {

TEST(AdministratorRights, OnlyAnElevatedTokenWithTheServiceManagerMayLoad) {
  struct Case {
    std::optional<bool> elevated;
    bool serviceManagerDenied;
    bool mayLoad;
  };
  const Case cases[] = {
      {true, false, true},          // "Run as administrator", or an administrator without UAC
      {false, false, false},        // a standard user, or an administrator's limited token
      {true, true, false},          // elevated, yet the service control manager refuses
      {false, true, false},         //
      {std::nullopt, false, true},  // no elevation to read: the service control manager decides
      {std::nullopt, true, false},  //
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "elevated " << (c.elevated ? (*c.elevated ? "yes" : "no") : "unknown")
                                    << ", service manager " << (c.serviceManagerDenied ? "denied" : "open"));
    EXPECT_EQ(MayLoadDriver({c.elevated, c.serviceManagerDenied}), c.mayLoad);
  }
}

}  // namespace
