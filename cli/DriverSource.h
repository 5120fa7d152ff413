// This machine's registers on Windows: our Vornak driver, brought in by the scanner's own loader
// (CIoDriver, the same attempts, service handling and messages), read one dword at a time.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "RegisterSource.h"

inline constexpr char kDriverSourceName[] = "Vornak driver";

// Checks the rights, loads the driver and opens its device. When that cannot be done it says why
// in `said`, a line a reason (the loader's own message, as the scanner shows it in its box), and
// gives nothing.
std::optional<RegisterReader> OpenDriverSource(std::string& said);

// One read through an open device. A function the driver does not find at all is absent; any other
// failure leaves the bytes unknown.
RegisterRead ReadThroughDriver(HANDLE device, uint32_t address, uint32_t offset);
