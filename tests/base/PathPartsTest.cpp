// A path's folder and file name, with either separator Windows takes.
#include "PathParts.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PathParts, FolderAndFileName) {
  const struct {
    const wchar_t* path;
    const wchar_t* folder;
    const wchar_t* name;
  } cases[] = {
      {L"C:\\Program Files\\Corvana\\Corvana.exe", L"C:\\Program Files\\Corvana", L"Corvana.exe"},
      {L"C:/Program Files/Corvana/Corvana.exe", L"C:/Program Files/Corvana", L"Corvana.exe"},
      {L"C:\\Tools/Corvana.exe", L"C:\\Tools", L"Corvana.exe"},  // the last separator of either kind
      {L"C:\\Corvana.exe", L"C:", L"Corvana.exe"},
      {L"\\\\server\\share\\Corvana.exe", L"\\\\server\\share", L"Corvana.exe"},
      {L"Corvana.exe", L"", L"Corvana.exe"},  // no folder at all
      {L"C:\\Corvana\\", L"C:\\Corvana", L""},
      {L"", L"", L""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FolderOfPath(c.path), c.folder) << std::wstring(c.path).size();
    EXPECT_EQ(FileNameOfPath(c.path), c.name) << std::wstring(c.path).size();
  }
}

}  // namespace
