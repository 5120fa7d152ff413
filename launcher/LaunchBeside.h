#pragma once
// The launcher's one job: make its own folder current, then start the scanner in it. The
// scanner reads its skins relative to the current directory, so it is started only once its
// folder is current; it is named by its full path there, never by whatever "Corvana.exe" the
// inherited current directory happens to hold.
//
// Example:
//   LaunchBeside(modulePath, {[](const std::wstring& f) { return ::SetCurrentDirectoryW(f.c_str()) != FALSE; },
//                             [](const std::wstring& s) { ::ShellExecuteW(..., s.c_str(), ...); }});
#include <functional>
#include <string>
#include <string_view>

struct LaunchSteps {
  // Makes the folder the current directory; false when the system refuses.
  std::function<bool(const std::wstring& folder)> makeCurrent;
  // Asks the shell to start the program at that full path.
  std::function<void(const std::wstring& program)> start;
};

// Returns whether the scanner was asked to start.
bool LaunchBeside(std::wstring_view modulePath, const LaunchSteps& steps);
