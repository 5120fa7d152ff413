// corvana-check on Windows: this machine's registers come through our Vornak driver.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "CheckTool.h"
#include "DriverSource.h"
#include "TextFiles.h"
#include "Utf8.h"
#include "WindowsDrives.h"

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(ToUtf8(argv[i]));  // file names with any characters
  MachineSource machine{kDriverSourceName, OpenDriverSource, Platform::Windows};
  machine.surveyDrives = SurveyWindowsDrives;
  const CheckRun run = RunCheckTool(
      args, [](size_t maxBytes) { return ReadAllOf(stdin, maxBytes); }, machine,
      ThisRunContext(nullptr));  // names from the built table
  WriteAll(stderr, run.err);
  // Prometheus's text format ends its lines with a line feed alone; standard output's text mode
  // would put a carriage return before each, which windows_exporter's collector refuses.
  if (std::find(args.begin(), args.end(), "--prometheus") != args.end()) ::_setmode(::_fileno(stdout), _O_BINARY);
  WriteAll(stdout, run.out);
  return run.exitCode;
}
