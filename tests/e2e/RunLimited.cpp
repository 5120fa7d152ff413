// corvana-run-limited PROGRAM [ARGS...]: runs a program the way a command prompt opened without
// "Run as administrator" runs it: with the limited token linked to this process's elevated one.
// The program gets this process's standard handles; the exit code is the program's, or 125 when
// it could not be started that way (and says why on standard error).
//
// Example (tests/e2e/test_check_tool.py): wine corvana-run-limited.exe C:\dir\corvana-check.exe
#include <windows.h>

#include <cstdio>
#include <string>

#include "Handles.h"

namespace {

constexpr int kCouldNotRun = 125;

int Fail(const char* what) {
  std::fprintf(stderr, "corvana-run-limited: %s (error %lu)\n", what, ::GetLastError());
  return kCouldNotRun;
}

// Arguments with blanks are quoted; the tests pass none with quotes of their own.
std::wstring CommandLine(int argc, wchar_t** argv) {
  std::wstring line;
  for (int i = 1; i < argc; ++i) {
    const std::wstring arg = argv[i];
    if (!line.empty()) line += L' ';
    line += arg.find_first_of(L" \t") == std::wstring::npos ? arg : L"\"" + arg + L"\"";
  }
  return line;
}

bool IsElevated(HANDLE token) {
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  return ::GetTokenInformation(token, TokenElevation, &elevation, sizeof(elevation), &size) &&
         elevation.TokenIsElevated != 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: corvana-run-limited PROGRAM [ARGS...]\n");
    return kCouldNotRun;
  }
  KernelHandle token;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.put()))
    return Fail("cannot open this process's token");
  TOKEN_LINKED_TOKEN linked{};
  DWORD size = 0;
  if (!::GetTokenInformation(token.get(), TokenLinkedToken, &linked, sizeof(linked), &size))
    return Fail("this process has no linked token");
  const KernelHandle limited(linked.LinkedToken);
  // Without this the test would prove nothing: the program must really run unelevated.
  if (IsElevated(limited.get())) return Fail("the linked token is elevated too");

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  std::wstring line = CommandLine(argc, argv);
  PROCESS_INFORMATION process{};
  if (!::CreateProcessAsUserW(limited.get(), nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                              &startup, &process))
    return Fail("cannot start the program with the limited token");
  const KernelHandle child(process.hProcess), thread(process.hThread);
  ::WaitForSingleObject(child.get(), INFINITE);
  DWORD exitCode = kCouldNotRun;
  ::GetExitCodeProcess(child.get(), &exitCode);
  return static_cast<int>(exitCode);
}
