// corvana-check on Linux: this machine's registers come from the kernel's PCI files.
#include <cstdio>
#include <iterator>

#include "CheckTool.h"
#include "SmartctlProcess.h"
#include "SysfsSource.h"
#include "TextFiles.h"

namespace {

// smartctl where it is installed; nothing (and the report says so) where it is not.
SmartctlSource ThisMachinesSmartctl() {
  const std::optional<std::string> smartctl =
      FindSmartctl(std::vector<std::string>(std::begin(kSmartctlFolders), std::end(kSmartctlFolders)));
  return smartctl ? SmartctlProcess(*smartctl) : SmartctlSource();
}

}  // namespace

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
  // The drives on the ports: libata's classes under /sys, and smartctl where it is installed.
  MachineSource withDrives = machine;
  withDrives.sysRoot = "/sys";
  withDrives.smartctl = ThisMachinesSmartctl();
  const CheckRun run = RunCheckTool(
      std::vector<std::string>(argv + 1, argv + argc), [](size_t maxBytes) { return ReadAllOf(stdin, maxBytes); },
      withDrives, ThisRunContext(kSystemPciIds));
  WriteAll(stderr, run.err);
  WriteAll(stdout, run.out);
  return run.exitCode;
}
