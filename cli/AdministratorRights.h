// Whether this process may load our driver: the service control manager installs and starts
// kernel drivers for administrators only, and the driver's device opens for them only. A console
// program says so up front instead of failing four loader attempts.
#pragma once

#include <optional>

struct RightsFacts {
  std::optional<bool> elevated;       // the process token's elevation; nothing when it could not be read
  bool serviceManagerDenied = false;  // the service control manager refused all access
};

// No elevated token (a standard user, or an administrator without "Run as administrator"), or a
// service control manager that refuses: no driver can be loaded.
bool MayLoadDriver(const RightsFacts& facts);

#ifdef _WIN32
// The facts of this process.
RightsFacts ReadRightsFacts();
#endif
