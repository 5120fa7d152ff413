// corvana-msi-action PACKAGE ACTION [NAME=VALUE...]: opens the package as Windows Installer does
// for an installation (without looking at what the machine has installed), sets the properties
// given (an empty VALUE clears one) and runs one of its standard actions, silently. Prints the
// action's result code and exits 0, or 125 when the package cannot be opened.
//
// For decisions Wine's installer cannot be brought to show, with the values Windows would set:
// Windows clears AdminUser for a standard user (the package sets MSIUSEREALADMINDETECTION), Wine
// sets it for everyone.
//
// Example: corvana-msi-action C:\p\Corvana.msi LaunchConditions REINSTALL=ALL AdminUser=
#include <windows.h>

#include <msi.h>
#include <msiquery.h>

#include <cstdio>
#include <string>

namespace {

constexpr int kCouldNotRun = 125;

// Closes an MSI handle with it.
class MsiHandle {
 public:
  MsiHandle() = default;
  MsiHandle(const MsiHandle&) = delete;
  MsiHandle& operator=(const MsiHandle&) = delete;
  ~MsiHandle() {
    if (m_handle) ::MsiCloseHandle(m_handle);
  }
  MSIHANDLE* put() { return &m_handle; }
  MSIHANDLE get() const { return m_handle; }

 private:
  MSIHANDLE m_handle = 0;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: corvana-msi-action PACKAGE ACTION [NAME=VALUE...]\n");
    return kCouldNotRun;
  }
  ::MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
  MsiHandle package;
  const UINT opened = ::MsiOpenPackageExW(argv[1], MSIOPENPACKAGEFLAGS_IGNOREMACHINESTATE, package.put());
  if (opened != ERROR_SUCCESS) {
    std::fprintf(stderr, "corvana-msi-action: cannot open the package (error %u)\n", opened);
    return kCouldNotRun;
  }
  for (int i = 3; i < argc; ++i) {
    const std::wstring setting = argv[i];
    const size_t equals = setting.find(L'=');
    if (equals == std::wstring::npos || equals == 0) {
      std::fprintf(stderr, "corvana-msi-action: not NAME=VALUE: %ls\n", argv[i]);
      return kCouldNotRun;
    }
    const std::wstring name = setting.substr(0, equals), value = setting.substr(equals + 1);
    if (::MsiSetPropertyW(package.get(), name.c_str(), value.c_str()) != ERROR_SUCCESS) {
      std::fprintf(stderr, "corvana-msi-action: cannot set %ls\n", name.c_str());
      return kCouldNotRun;
    }
  }
  std::printf("%u\n", ::MsiDoActionW(package.get(), argv[2]));
  return 0;
}
