// The loader's network-location rule on real paths: UNC folders are refused from the path alone,
// local drives pass. (Mapped network drives need a wineserver restart: test_network_drive.py.)
#include <gtest/gtest.h>

#include "NetworkLocation.h"

namespace {

TEST(NetworkLocation, UncFoldersAreRefusedAndLocalDrivesPass) {
  struct Case {
    const wchar_t* path;
    bool network;
  } cases[] = {
      {L"\\\\server\\share\\Vornak_X64.sys", true},       {L"\\\\server\\share\\deep\\folder\\Vornak.sys", true},
      {L"\\\\?\\UNC\\server\\share\\Vornak.sys", true},   {L"\\\\127.0.0.1\\c$\\Tools\\Vornak.sys", true},
      {L"C:\\Program Files\\Corvana\\Vornak.sys", false}, {L"Z:\\tmp\\Vornak.sys", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsNetworkLocation(c.path), c.network) << testing::PrintToString(std::wstring(c.path));
  }
}

}  // namespace
