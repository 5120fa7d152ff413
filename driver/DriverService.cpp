#include "DriverService.h"

namespace {

// Windows compares file names without case; the folders that matter here are ASCII, and a
// non-ASCII name compared exactly can only refuse, never accept, a path.
wchar_t Fold(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

std::wstring Folded(std::wstring_view text) {
  std::wstring folded(text);
  for (wchar_t& c : folded) c = Fold(c);
  return folded;
}

bool StartsWithFolded(std::wstring_view text, std::wstring_view prefix) {
  return text.size() >= prefix.size() && Folded(text.substr(0, prefix.size())) == Folded(prefix);
}

bool IsDriveLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

// "C:\..." with at least one component after the root.
bool IsDrivePath(std::wstring_view path) {
  return path.size() > 3 && IsDriveLetter(path[0]) && path[1] == L':' && path[2] == L'\\';
}

// Every component after the drive root names a file or folder by itself: no ".", "..", empty
// component or forward slash that the system would resolve to another place.
bool HasPlainComponents(std::wstring_view drivePath) {
  if (drivePath.find(L'/') != std::wstring_view::npos) return false;
  std::wstring_view rest = drivePath.substr(3);
  while (true) {
    const size_t slash = rest.find(L'\\');
    const std::wstring_view component = rest.substr(0, slash);
    if (component.empty() || component == L"." || component == L"..") return false;
    if (slash == std::wstring_view::npos) return true;
    rest = rest.substr(slash + 1);
  }
}

std::wstring WithoutTrailingSlash(std::wstring_view folder) {
  while (!folder.empty() && folder.back() == L'\\') folder.remove_suffix(1);
  return std::wstring(folder);
}

}  // namespace

std::optional<std::wstring> KernelImageFile(std::wstring_view imagePath, std::wstring_view windowsDir) {
  const std::wstring windows = WithoutTrailingSlash(windowsDir);
  if (!IsDrivePath(windows + L"\\x")) return std::nullopt;

  constexpr std::wstring_view kSystemRoot = L"\\SystemRoot\\";
  constexpr std::wstring_view kNtPrefix = L"\\??\\";
  std::wstring path;
  if (StartsWithFolded(imagePath, kSystemRoot))
    path = windows + L"\\" + std::wstring(imagePath.substr(kSystemRoot.size()));
  else if (StartsWithFolded(imagePath, kNtPrefix))
    path = std::wstring(imagePath.substr(kNtPrefix.size()));
  else if (IsDrivePath(imagePath))
    path = std::wstring(imagePath);
  else if (!imagePath.empty() && imagePath.front() != L'\\' && imagePath.find(L':') == std::wstring_view::npos)
    path = windows + L"\\" + std::wstring(imagePath);  // the kernel reads it below \SystemRoot
  else
    return std::nullopt;

  if (!IsDrivePath(path) || !HasPlainComponents(path)) return std::nullopt;
  return Folded(path);
}

bool IsProtectedDriverImage(std::wstring_view imagePath, std::wstring_view windowsDir) {
  const std::optional<std::wstring> image = KernelImageFile(imagePath, windowsDir);
  const std::optional<std::wstring> copy = KernelImageFile(kDriverImagePath, windowsDir);
  return image && copy && *image == *copy;
}

bool IsOurDriverService(const DriverServiceConfig& config, std::wstring_view windowsDir) {
  return config.serviceType == kServiceKernelDriver && IsProtectedDriverImage(config.imagePath, windowsDir);
}

bool MayStartService(const std::optional<DriverServiceConfig>& config, std::wstring_view windowsDir) {
  return config && IsOurDriverService(*config, windowsDir);
}

bool MayRemoveService(const std::optional<DriverServiceConfig>& config, std::wstring_view windowsDir) {
  return MayStartService(config, windowsDir) && config->startType == kServiceDemandStart;
}
