// corvana-check on Linux: this machine's registers come from the kernel's PCI files.
#include <iostream>

#include "CheckTool.h"
#include "SysfsSource.h"

int main(int argc, char** argv) {
  const MachineSource machine{
      kSysfsPciDevices, [](std::ostream&) -> std::optional<RegisterReader> { return SysfsReader(kSysfsPciDevices); }};
  return RunCheckTool(std::vector<std::string>(argv + 1, argv + argc), std::cin, std::cout, std::cerr, machine);
}
