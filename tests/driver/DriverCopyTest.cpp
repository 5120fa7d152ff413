// The loader's copy of the checked driver, from a program of each bitness: in the x86_64 tree
// natively, and from the shipped 32-bit tree on 64-bit Windows (WOW64), where System32 means
// SysWOW64 to the program but the kernel reads the native folder.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "CorvanaIdentity.h"
#include "DriverCopy.h"

namespace {

bool IsWow64() {
  BOOL wow64 = FALSE;
  return ::IsWow64Process(::GetCurrentProcess(), &wow64) && wow64;
}

std::wstring WindowsFolder() { return SystemWindowsFolder().value_or(L""); }

// The copy as the kernel finds it; a 32-bit program on 64-bit Windows reaches the native
// folder through "sysnative".
std::wstring NativeCopy() {
  return WindowsFolder() + (IsWow64() ? L"\\sysnative" : L"\\System32") + L"\\drivers\\" CORVANA_DRIVER_COPY_NAME;
}

std::vector<uint8_t> ReadAll(const std::wstring& path) {
  std::ifstream file(std::filesystem::path(path), std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
  return bytes;
}

TEST(DriverCopy, PathIsInTheSystemsDriversFolderWithoutTheProgramsView) {
  EXPECT_EQ(DriverCopyPath(), WindowsFolder() + L"\\System32\\drivers\\" CORVANA_DRIVER_COPY_NAME);
}

TEST(DriverCopy, HoldsExactlyTheBytesInTheNativeFolderAndLetsNobodyWriteOrDeleteThem) {
  const std::vector<uint8_t> checked = Pattern(70000, 3);
  {
    const FileHandle copy = PlaceDriverCopy(checked);
    ASSERT_TRUE(copy) << "error " << ::GetLastError();
    EXPECT_TRUE(ReadAll(NativeCopy()) == checked) << "the native folder does not hold the checked bytes";
    if (IsWow64()) {
      const std::wstring redirected = WindowsFolder() + L"\\SysWOW64\\drivers\\" CORVANA_DRIVER_COPY_NAME;
      EXPECT_EQ(::GetFileAttributesW(redirected.c_str()), INVALID_FILE_ATTRIBUTES) << "written to SysWOW64";
    }
    const FileHandle writer(::CreateFileW(NativeCopy().c_str(), GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    EXPECT_FALSE(writer) << "the held copy could be opened for writing";
    EXPECT_FALSE(::DeleteFileW(NativeCopy().c_str())) << "the held copy could be deleted";
  }
  // Written anew from the bytes given, whatever was there, shorter or not.
  const std::vector<uint8_t> other = Pattern(100, 90);
  {
    const FileHandle copy = PlaceDriverCopy(other);
    ASSERT_TRUE(copy);
    EXPECT_TRUE(ReadAll(NativeCopy()) == other);
  }
  EXPECT_TRUE(::DeleteFileW(NativeCopy().c_str())) << "the copy stays locked once its handle is closed";
}

TEST(DriverCopy, NoBytesPlaceNothing) {
  ::DeleteFileW(NativeCopy().c_str());
  EXPECT_FALSE(PlaceDriverCopy({}));
  EXPECT_EQ(::GetFileAttributesW(NativeCopy().c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
