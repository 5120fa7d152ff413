#include "LaunchBeside.h"

#include "LauncherFolder.h"

bool LaunchBeside(std::wstring_view modulePath, const LaunchSteps& steps) {
  const auto folder = LauncherFolder(modulePath);
  if (!folder) return false;
  // Started elsewhere, the scanner would read its skins from whatever folder it inherited.
  if (!steps.makeCurrent(*folder)) return false;
  steps.start(ScannerPathIn(*folder));
  return true;
}
