// corvana-check on Windows: this machine's registers come through our Vornak driver.
#include <windows.h>

#include <iostream>
#include <string>
#include <vector>

#include "CheckTool.h"
#include "DriverSource.h"
#include "Utf8.h"

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(ToUtf8(argv[i]));  // file names with any characters
  const MachineSource machine{kDriverSourceName, OpenDriverSource, Platform::Windows};
  return RunCheckTool(args, std::cin, std::cout, std::cerr, machine);
}
