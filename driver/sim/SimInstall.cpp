/*
 * Turns a machine profile into registry values, one fixed-size binary record per PCI function,
 * which the simulated driver looks up by function address. Loading a file reads its text, parses
 * it, then installs the result, and each stage that fails ends the load with its own message.
 * Installing begins by clearing, so a new machine replaces the old one and is not merged into it.
 */
#include "SimInstall.h"

#include <algorithm>
#include <cstdio>

#include "Handles.h"
#include "Utf8.h"
#include "VornakSimData.h"

namespace {

// The native registry view, where the driver reads: a 32-bit tool on 64-bit Windows would
// otherwise write below Wow6432Node.
constexpr REGSAM kNativeView = KEY_WOW64_64KEY;

// Absent rows stay zero in Config, so PresentDwords is what tells them from rows that really hold
// zeros. Row 8, for example, covers dwords 32 to 35 and sets bits 0 to 3 of PresentDwords[1].
VORNAK_SIM_FUNCTION ToRecord(const PciFunctionImage& function) {
  VORNAK_SIM_FUNCTION record{};
  for (uint32_t row = 0; row < function.rows.size(); ++row) {
    if (!function.rows[row]) continue;
    // Each 16-byte row holds four dwords.
    for (uint32_t dword = row * 4; dword < row * 4 + 4; ++dword) record.PresentDwords[dword / 32] |= 1u << (dword % 32);
    std::copy_n(function.bytes.begin() + row * 16, 16, record.Config + row * 16);
  }
  return record;
}

// Must produce the same name the driver builds when it reads: address 0xFB becomes "FB".
void FormatValueName(uint8_t address, wchar_t (&name)[3]) {
  static constexpr wchar_t kDigits[] = L"0123456789ABCDEF";
  name[0] = kDigits[address >> 4];
  name[1] = kDigits[address & 0xF];
  name[2] = L'\0';
}

}  // namespace

LONG ClearSimulatedMachine() {
  RegKey parent;
  LONG result =
      ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, VORNAK_SIM_PARENT_KEY_PATH, 0,
                      DELETE | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE | KEY_SET_VALUE | kNativeView, parent.put());
  // A missing parent key means nothing is installed, which counts as cleared, as does a missing
  // machine subkey below.
  if (result == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
  if (result != ERROR_SUCCESS) return result;
  result = ::RegDeleteTreeW(parent.get(), VORNAK_SIM_MACHINE_SUBKEY);
  return result == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : result;
}

LONG InstallSimulatedMachine(const MachineProfile& profile) {
  // Without this, functions absent from the new profile would keep their old values and still
  // answer reads.
  if (const LONG cleared = ClearSimulatedMachine(); cleared != ERROR_SUCCESS) return cleared;
  RegKey key;
  LONG result = ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, VORNAK_SIM_KEY_PATH, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_SET_VALUE | kNativeView, nullptr, key.put(), nullptr);
  if (result != ERROR_SUCCESS) return result;
  for (const PciFunctionImage& function : profile.functions) {
    const VORNAK_SIM_FUNCTION record = ToRecord(function);
    wchar_t name[3];
    FormatValueName(function.address, name);
    // The driver rejects a value whose type is not REG_BINARY or whose length differs from the
    // record's.
    result = ::RegSetValueExW(key.get(), name, 0, REG_BINARY, reinterpret_cast<const BYTE*>(&record), sizeof(record));
    if (result != ERROR_SUCCESS) {
      ClearSimulatedMachine();  // never leave half a machine behind
      return result;
    }
  }
  return ERROR_SUCCESS;
}

namespace {

template <typename... Args>
std::string Format(const char* format, Args... args) {
  // The first pass only measures; the size excludes the terminating null, hence the + 1 in the
  // second pass.
  const int size = std::snprintf(nullptr, 0, format, args...);
  if (size <= 0) return {};
  std::string line(static_cast<size_t>(size), '\0');
  std::snprintf(line.data(), line.size() + 1, format, args...);
  return line;
}

}  // namespace

MachineFileLoad LoadSimulatedMachineFile(const wchar_t* path) {
  const std::string name = ToUtf8(path);
  std::string text;
  {
    const FileHandle file(::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file) return {2, Format("%s: cannot read the file (error %lu)", name.c_str(), ::GetLastError())};
    char buffer[4096];
    DWORD read = 0;
    while (::ReadFile(file.get(), buffer, sizeof(buffer), &read, nullptr) && read > 0) text.append(buffer, read);
  }
  const ProfileParseResult parsed = ParseMachineProfile(text);
  if (!parsed.profile) {
    return {2, Format("%s:%d: %s", name.c_str(), parsed.error.line, parsed.error.message.c_str())};
  }
  if (const LONG result = InstallSimulatedMachine(*parsed.profile); result != ERROR_SUCCESS) {
    return {1, Format("cannot install the machine (error %ld)", result)};
  }
  return {0, Format("installed %zu bus-0 functions from %s", parsed.profile->functions.size(), name.c_str())};
}
