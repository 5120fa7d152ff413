#include "ReadPciConfig.h"

#include "VornakIoctl.h"

BOOL ReadPciConfig(HANDLE device, DWORD address, DWORD offset, DWORD* value) {
  if (value == nullptr) return FALSE;
  const VORNAK_PCI_READ_REQUEST request{address, offset};
  // Read into a local first: the caller's variable changes only when a whole dword came back.
  DWORD result = 0;
  DWORD returned = 0;
  if (!::DeviceIoControl(device, IOCTL_VORNAK_READ_PCI_CONFIG, const_cast<VORNAK_PCI_READ_REQUEST*>(&request),
                         sizeof(request), &result, sizeof(result), &returned, nullptr) ||
      returned != sizeof(result))
    return FALSE;
  *value = result;
  return TRUE;
}
