// corvana-check on Linux: this machine's registers come from the kernel's PCI files.
#include <filesystem>
#include <iostream>

#include "CheckTool.h"
#include "SysfsSource.h"

int main(int argc, char** argv) {
  const MachineSource machine{kSysfsPciDevices, [](std::ostream& err) -> std::optional<RegisterReader> {
                                // Without the kernel's PCI tree (a container without /sys) nothing
                                // can be said about this machine.
                                if (std::error_code error; !std::filesystem::is_directory(kSysfsPciDevices, error)) {
                                  err << "corvana-check: no PCI tree at " << kSysfsPciDevices << "\n";
                                  return std::nullopt;
                                }
                                return SysfsReader(kSysfsPciDevices);
                              }};
  return RunCheckTool(std::vector<std::string>(argv + 1, argv + argc), std::cin, std::cout, std::cerr, machine);
}
