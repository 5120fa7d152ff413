#include "DriverSource.h"

#include <cstdio>
#include <memory>
#include <string>

#include "AdministratorRights.h"
#include "IoDriver.h"
#include "ReadPciConfig.h"
#include "Utf8.h"

namespace {

constexpr DWORD kErrorNoSuchDevice = 433;  // ERROR_NO_SUCH_DEVICE, which MinGW's headers lack

std::string Offset(uint32_t offset) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(offset));
  return text;
}

}  // namespace

RegisterRead ReadThroughDriver(HANDLE device, uint32_t address, uint32_t offset) {
  const std::string function = FunctionName(address);
  DWORD value = 0;
  ::SetLastError(ERROR_SUCCESS);
  if (ReadPciConfig(device, address, offset, &value)) return {value, ReadFailure::None, {}};
  const DWORD error = ::GetLastError();
  // The driver answers "no such device" both for a function the bus does not have and for bytes
  // it does not serve; a read of the function's first dword tells the two apart. Windows versions
  // (and Wine) turn that status into one of two errors.
  if (error == kErrorNoSuchDevice || error == ERROR_FILE_NOT_FOUND) {
    DWORD first = 0;
    if (offset == 0 || !ReadPciConfig(device, address, 0, &first))
      return {std::nullopt, ReadFailure::FunctionAbsent, "the driver finds no device " + function};
    return {std::nullopt, ReadFailure::Unreadable,
            "the driver cannot read offset " + Offset(offset) + " of " + function};
  }
  return {std::nullopt, ReadFailure::Unreadable,
          "the driver did not answer the read of offset " + Offset(offset) + " of " + function + " (Windows error " +
              std::to_string(error) + ")"};
}

std::optional<RegisterReader> OpenDriverSource(std::string& said) {
  if (!MayLoadDriver(ReadRightsFacts())) {
    said +=
        "loading the Vornak driver needs administrator rights: run corvana-check from a command "
        "prompt opened with \"Run as administrator\"\n";
    return std::nullopt;
  }
  // Kept by the reader; like the scanner's, its device stays open until the process ends.
  auto driver = std::make_shared<CIoDriver>(CIoDriver::Deferred{});
  if (const wchar_t* message = driver->OpenForAccess()) {
    said += ToUtf8(message) + "\n";
    if (driver->m_szDriverPath[0] != L'\0') said += "driver file: " + ToUtf8(driver->m_szDriverPath) + "\n";
    return std::nullopt;
  }
  return [driver](uint32_t address, uint32_t offset) { return ReadThroughDriver(driver->m_hAccess, address, offset); };
}
