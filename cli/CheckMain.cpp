// corvana-check on Linux: this machine's registers come from the kernel's PCI files.
#include <cstdio>

#include "CheckTool.h"
#include "SysfsSource.h"
#include "TextFiles.h"

int main(int argc, char** argv) {
  const MachineSource machine{kSysfsPciDevices, [](std::string& said) -> std::optional<RegisterReader> {
                                // Without the kernel's PCI tree (a container without /sys) nothing
                                // can be said about this machine.
                                if (!IsFolder(kSysfsPciDevices)) {
                                  said = std::string("no PCI tree at ") + kSysfsPciDevices + "\n";
                                  return std::nullopt;
                                }
                                return SysfsReader(kSysfsPciDevices);
                              }};
  const CheckRun run = RunCheckTool(
      std::vector<std::string>(argv + 1, argv + argc), [] { return ReadAllOf(stdin); }, machine,
      ThisRunContext(kSystemPciIds));
  WriteAll(stderr, run.err);
  WriteAll(stdout, run.out);
  return run.exitCode;
}
