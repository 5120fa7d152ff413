// What a run of corvana-check knows besides the registers: where and when it runs (for the JSON
// a fleet collects) and the system's pci.ids list it names chipset models by.
#pragma once

#include <ctime>
#include <optional>
#include <string>

struct RunContext {
  std::string host;                   // this computer's name; empty when unknown
  std::string utcTime;                // the time of the check, RFC 3339 in UTC; empty when unknown
  std::optional<std::string> pciIds;  // the text of the system's pci.ids, where it has one
};

// The run context of this computer, now. `pciIdsPath` is read when given (Linux).
RunContext ThisRunContext(const char* pciIdsPath);

// "2026-12-16T09:30:00Z".
std::string Rfc3339Utc(std::time_t time);

// Where Debian keeps the pci.ids list (package pci.ids).
inline constexpr char kSystemPciIds[] = "/usr/share/misc/pci.ids";
