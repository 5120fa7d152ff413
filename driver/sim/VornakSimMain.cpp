// vornak-sim: installs a machine profile for the simulated Vornak driver.
//   vornak-sim load FILE   parse FILE (lspci -xxx text) and install it; exit 2 if malformed
//   vornak-sim clear       remove the installed machine (every read fails afterwards)
#include <windows.h>

#include <cstdio>
#include <string>

#include "Handles.h"
#include "MachineProfile.h"
#include "SimInstall.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitBadProfile = 2;

std::string Utf8(const wchar_t* text) {
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string result(static_cast<size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), size, nullptr, nullptr);
  result.resize(static_cast<size_t>(size - 1));
  return result;
}

bool ReadWholeFile(const wchar_t* path, std::string& contents) {
  const FileHandle file(::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file) return false;
  char buffer[4096];
  DWORD read = 0;
  while (::ReadFile(file.get(), buffer, sizeof(buffer), &read, nullptr) && read > 0) contents.append(buffer, read);
  return true;
}

int Load(const wchar_t* path) {
  const std::string name = Utf8(path);
  std::string text;
  if (!ReadWholeFile(path, text)) {
    std::fprintf(stderr, "vornak-sim: %s: cannot read the file (error %lu)\n", name.c_str(), ::GetLastError());
    return kExitBadProfile;
  }
  const ProfileParseResult parsed = ParseMachineProfile(text);
  if (!parsed.profile) {
    std::fprintf(stderr, "vornak-sim: %s:%d: %s\n", name.c_str(), parsed.error.line, parsed.error.message.c_str());
    return kExitBadProfile;
  }
  if (const LONG result = InstallSimulatedMachine(*parsed.profile); result != ERROR_SUCCESS) {
    std::fprintf(stderr, "vornak-sim: cannot install the machine (error %ld)\n", result);
    return kExitFailure;
  }
  std::printf("vornak-sim: installed %zu bus-0 functions from %s\n", parsed.profile->functions.size(), name.c_str());
  return kExitOk;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring command = argc > 1 ? argv[1] : L"";
  if (command == L"load" && argc == 3) return Load(argv[2]);
  if (command == L"clear" && argc == 2) {
    if (const LONG result = ClearSimulatedMachine(); result != ERROR_SUCCESS) {
      std::fprintf(stderr, "vornak-sim: cannot clear the machine (error %ld)\n", result);
      return kExitFailure;
    }
    return kExitOk;
  }
  std::fprintf(stderr, "usage: vornak-sim load FILE | vornak-sim clear\n");
  return kExitFailure;
}
