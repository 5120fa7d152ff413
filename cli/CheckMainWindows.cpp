// corvana-check on Windows: this machine's registers come through our Vornak driver.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "CheckTool.h"
#include "DriverSource.h"
#include "TextFiles.h"
#include "Utf8.h"

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(ToUtf8(argv[i]));  // file names with any characters
  const MachineSource machine{kDriverSourceName, OpenDriverSource, Platform::Windows};
  const CheckRun run = RunCheckTool(
      args, [](size_t maxBytes) { return ReadAllOf(stdin, maxBytes); }, machine,
      ThisRunContext(nullptr));  // names from the built table
  WriteAll(stderr, run.err);
  WriteAll(stdout, run.out);
  return run.exitCode;
}
