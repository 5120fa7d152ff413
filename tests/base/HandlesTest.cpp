// The handle owners against real kernel objects: a handle is closed exactly when its owner lets
// go of it, and put() hands a Win32 out-parameter the owner's own slot.
#include <gtest/gtest.h>
#include <windows.h>

#include "Handles.h"

namespace {

// Whether `handle` still names an open object of this process.
bool IsOpen(HANDLE handle) {
  DWORD flags = 0;
  // Only the call's success counts, not the flags. It fails for a value that names no open handle,
  // so the answer holds while nothing opened since then has got the same value.
  return ::GetHandleInformation(handle, &flags) != FALSE;
}

constexpr wchar_t kKeyPath[] = L"Software\\CorvanaHandlesTest";

class RegistryKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Closed when SetUp returns, so a test starts with the key in the registry but no handle of
    // this fixture open on it.
    RegKey created;
    ASSERT_EQ(
        ::RegCreateKeyExW(HKEY_CURRENT_USER, kKeyPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, created.put(), nullptr),
        ERROR_SUCCESS);
  }
  // RegDeleteKeyW removes the key with its values but refuses one that has subkeys, so a test must
  // not leave a subkey under it.
  void TearDown() override { ::RegDeleteKeyW(HKEY_CURRENT_USER, kKeyPath); }
};

}  // namespace

TEST(UniqueHandleTest, ClosesOnDestructionResetAndMoveAssignment) {
  HANDLE first = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE second = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  {
    KernelHandle owner(first);
    KernelHandle other(second);
    owner = std::move(other);
    EXPECT_FALSE(IsOpen(first)) << "move assignment closes what the target held";
    EXPECT_TRUE(IsOpen(second));
    EXPECT_FALSE(other) << "the source is empty after the move";
    EXPECT_EQ(owner.get(), second);
  }
  EXPECT_FALSE(IsOpen(second)) << "destruction closes the held handle";
}

TEST(UniqueHandleTest, ReleaseGivesUpOwnershipWithoutClosing) {
  HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  {
    KernelHandle owner(event);
    EXPECT_EQ(owner.release(), event);
    EXPECT_FALSE(owner);
  }
  // The owner has been destroyed by now, so this also shows that its destructor left the released
  // handle alone; the test closes it itself.
  EXPECT_TRUE(IsOpen(event));
  ::CloseHandle(event);
}

TEST(UniqueHandleTest, ResetKeepsTheCallersLastError) {
  KernelHandle owner(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ASSERT_TRUE(owner);
  ::SetLastError(ERROR_ACCESS_DENIED);
  // A caller may drop handles on its way out of a failed call and read the error afterwards, so
  // the reset must leave the value set above.
  owner.reset();
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

// Whether a named event still exists: it goes with its last handle. (Looking the old handle up
// would not do: the system may give the new handle the same value.)
bool EventExists(const wchar_t* name) {
  // The temporary owner closes the opened handle before the function returns, so asking does not
  // itself keep the event alive.
  return static_cast<bool>(KernelHandle(::OpenEventW(SYNCHRONIZE, FALSE, name)));
}

TEST(UniqueHandleTest, PutClosesTheHeldHandleAndOwnsWhatTheCallWrites) {
  constexpr wchar_t kName[] = L"Local\\CorvanaHandlesTestPut";
  KernelHandle token(::CreateEventW(nullptr, TRUE, FALSE, kName));
  ASSERT_TRUE(token);
  ASSERT_TRUE(EventExists(kName));
  // put() runs while the arguments are evaluated, so the event is closed before OpenProcessToken
  // writes the token into the same slot.
  ASSERT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.put()));
  EXPECT_FALSE(EventExists(kName)) << "put() closes what the owner held before the call";
  ASSERT_TRUE(token);
  TOKEN_TYPE type{};
  DWORD size = 0;
  // This query needs a token handle with TOKEN_QUERY, so a leftover event handle would fail it.
  EXPECT_TRUE(::GetTokenInformation(token.get(), TokenType, &type, sizeof(type), &size))
      << "the owner holds the token the call wrote";
}

TEST(UniqueHandleTest, PutServesACallThatReturnsTwoHandles) {
  KernelHandle readEnd;
  KernelHandle writeEnd;
  ASSERT_TRUE(::CreatePipe(readEnd.put(), writeEnd.put(), nullptr, 0));
  EXPECT_TRUE(IsOpen(readEnd.get()));
  EXPECT_TRUE(IsOpen(writeEnd.get()));
  const char byte = 'x';
  DWORD written = 0;
  // The byte goes in before the read because one thread uses both ends: ReadFile on an empty pipe
  // would wait for ever.
  EXPECT_TRUE(::WriteFile(writeEnd.get(), &byte, 1, &written, nullptr));
  char seen = 0;
  DWORD read = 0;
  EXPECT_TRUE(::ReadFile(readEnd.get(), &seen, 1, &read, nullptr));
  EXPECT_EQ(seen, 'x');
}

TEST_F(RegistryKeyTest, PutOpensARegistryKeyIntoTheOwner) {
  RegKey key;
  ASSERT_EQ(::RegOpenKeyExW(HKEY_CURRENT_USER, kKeyPath, 0, KEY_SET_VALUE | KEY_QUERY_VALUE, key.put()), ERROR_SUCCESS);
  ASSERT_TRUE(key);
  const DWORD value = 7;
  EXPECT_EQ(::RegSetValueExW(key.get(), L"seven", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value)),
            ERROR_SUCCESS);
  RegKey missing;
  EXPECT_NE(::RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\CorvanaHandlesTest\\absent", 0, KEY_READ, missing.put()),
            ERROR_SUCCESS);
  EXPECT_FALSE(missing) << "a key that did not open leaves the owner empty";
}
