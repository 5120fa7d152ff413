#include "AdministratorRights.h"

#ifdef _WIN32
#include <windows.h>

#include "Handles.h"
#endif

bool MayLoadDriver(const RightsFacts& facts) {
  if (facts.serviceManagerDenied) return false;
  // A token whose elevation cannot be read leaves the answer to the service control manager.
  return facts.elevated.value_or(true);
}

#ifdef _WIN32
RightsFacts ReadRightsFacts() {
  RightsFacts facts;
  KernelHandle owned;
  if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, owned.put())) {
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    if (::GetTokenInformation(owned.get(), TokenElevation, &elevation, sizeof(elevation), &size))
      facts.elevated = elevation.TokenIsElevated != 0;
  }
  // The same access the loader asks for when it installs the service.
  const ScHandle manager(::OpenSCManagerW(nullptr, SERVICES_ACTIVE_DATABASEW, SC_MANAGER_ALL_ACCESS));
  facts.serviceManagerDenied = !manager && ::GetLastError() == ERROR_ACCESS_DENIED;
  return facts;
}
#endif
