// vornak-sim: installs a machine profile for the simulated Vornak driver.
//   vornak-sim load FILE   parse FILE (lspci -xxx text) and install it; exit 2 if malformed
//   vornak-sim clear       remove the installed machine (every read fails afterwards)
#include <windows.h>

#include <cstdio>
#include <string>

#include "SimInstall.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring command = argc > 1 ? argv[1] : L"";
  if (command == L"load" && argc == 3) {
    const MachineFileLoad load = LoadSimulatedMachineFile(argv[2]);
    std::fprintf(load.exitCode == kExitOk ? stdout : stderr, "vornak-sim: %s\n", load.message.c_str());
    return load.exitCode;
  }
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
