// The launcher's start against the system's own current directory: the scanner is started only
// once the launcher's folder has been made current.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "LaunchBeside.h"

namespace {

std::wstring CurrentDirectory() {
  wchar_t buffer[1024] = {};
  ::GetCurrentDirectoryW(static_cast<DWORD>(std::size(buffer)), buffer);
  return buffer;
}

std::wstring TempFolder(const wchar_t* name) {
  wchar_t base[MAX_PATH] = {};
  ::GetTempPathW(static_cast<DWORD>(std::size(base)), base);
  return std::wstring(base) + name + std::to_wstring(::GetCurrentProcessId());
}

// What the launcher would have asked the shell to start.
struct Launch {
  std::vector<std::wstring> started;
  LaunchSteps Steps() {
    return {[](const std::wstring& folder) { return ::SetCurrentDirectoryW(folder.c_str()) != FALSE; },
            [this](const std::wstring& program) { started.push_back(program); }};
  }
};

TEST(LaunchBesideTest, StartsTheScannerFromTheLaunchersFolderMadeCurrent) {
  const std::wstring folder = TempFolder(L"launch_present_");
  ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
  const std::wstring before = CurrentDirectory();
  Launch launch;
  EXPECT_TRUE(LaunchBeside(folder + L"\\Pellory.exe", launch.Steps()));
  const std::wstring current = CurrentDirectory();
  ::SetCurrentDirectoryW(before.c_str());
  ::RemoveDirectoryW(folder.c_str());
  EXPECT_EQ(_wcsicmp(current.c_str(), folder.c_str()), 0);
  EXPECT_EQ(launch.started, std::vector<std::wstring>{folder + L"\\Corvana.exe"});
}

TEST(LaunchBesideTest, FolderThatCannotBeMadeCurrentStartsNothing) {
  // The launcher's folder removed while it starts: the system cannot make it current.
  const std::wstring folder = TempFolder(L"launch_removed_");
  ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
  ASSERT_TRUE(::RemoveDirectoryW(folder.c_str()));
  const std::wstring before = CurrentDirectory();
  Launch launch;
  EXPECT_FALSE(LaunchBeside(folder + L"\\Pellory.exe", launch.Steps()));
  EXPECT_TRUE(launch.started.empty()) << "started from the inherited folder " << testing::PrintToString(before);
  EXPECT_EQ(CurrentDirectory(), before);
}

}  // namespace
