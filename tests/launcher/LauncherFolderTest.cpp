// The launcher's folder and the scanner path it starts, for the paths a user may install to.
#include <gtest/gtest.h>

#include "LauncherFolder.h"

namespace {

TEST(LauncherFolderTest, FolderIsTheModulePathCutAtItsLastBackslash) {
  struct Case {
    const wchar_t* modulePath;
    const wchar_t* folder;
    const wchar_t* scanner;
  } cases[] = {
      {L"C:\\Tools\\Pellory.exe", L"C:\\Tools", L"C:\\Tools\\Corvana.exe"},
      // The launcher's name inside folder names leaves the folder as it is.
      {L"D:\\Pellory.exe\\Pellory.exe", L"D:\\Pellory.exe", L"D:\\Pellory.exe\\Corvana.exe"},
      {L"E:\\Pellory.exe.old\\Pellory.exe", L"E:\\Pellory.exe.old", L"E:\\Pellory.exe.old\\Corvana.exe"},
      // A renamed launcher still finds the scanner beside itself.
      {L"C:\\Program Files\\Corvana\\Start check.exe", L"C:\\Program Files\\Corvana",
       L"C:\\Program Files\\Corvana\\Corvana.exe"},
      {L"C:\\PELLORY.EXE", L"C:\\", L"C:\\Corvana.exe"},
      {L"\\\\server\\share\\Pellory.exe", L"\\\\server\\share", L"\\\\server\\share\\Corvana.exe"},
      {L"C:\\Prüfung\\Ünïcode ordner\\Pellory.exe", L"C:\\Prüfung\\Ünïcode ordner",
       L"C:\\Prüfung\\Ünïcode ordner\\Corvana.exe"},
  };
  for (const Case& c : cases) {
    const auto folder = LauncherFolder(c.modulePath);
    ASSERT_TRUE(folder.has_value()) << testing::PrintToString(std::wstring(c.modulePath));
    EXPECT_EQ(*folder, c.folder);
    EXPECT_EQ(ScannerPathIn(*folder), c.scanner);
  }
}

TEST(LauncherFolderTest, LongPathsKeepTheirWholeFolder) {
  std::wstring folder = L"C:";
  while (folder.size() < 400) folder += L"\\a rather long folder name";
  const auto result = LauncherFolder(folder + L"\\Pellory.exe");
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, folder);
}

TEST(LauncherFolderTest, PathsWithoutAFolderGiveNone) {
  for (const wchar_t* path : {L"", L"Pellory.exe", L"\\Pellory.exe"}) {
    EXPECT_FALSE(LauncherFolder(path).has_value()) << testing::PrintToString(std::wstring(path));
  }
}

}  // namespace
