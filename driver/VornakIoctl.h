/* Names and the one control code of the Vornak kernel driver.
 * Shared by the driver (C, kernel mode), the loader and the tests (C++, user mode). The names
 * come from the product's identity table (packaging/identity.tsv, generated CorvanaIdentity.h). */
#ifndef VORNAK_IOCTL_H
#define VORNAK_IOCTL_H

#include "CorvanaIdentity.h"

/* Driver files shipped beside the scanner. */
#define VORNAK_DRIVER_FILE_X86 CORVANA_DRIVER_FILE_X86
#define VORNAK_DRIVER_FILE_X64 CORVANA_DRIVER_FILE_X64

/* Service name and display name of the kernel-driver service. */
#define VORNAK_SERVICE_NAME CORVANA_SERVICE_NAME

/* Kernel name of the device, its DOS link, and the path user mode opens. */
#define VORNAK_DEVICE_NAME CORVANA_KERNEL_DEVICE_NAME
#define VORNAK_DOS_DEVICE_NAME CORVANA_DOS_DEVICE_NAME
#define VORNAK_USER_DEVICE_PATH CORVANA_USER_DEVICE_PATH

/* Device type of the device object and of the control code. */
#define VORNAK_DEVICE_TYPE 0xC350u

/* ReadPciConfig: device type 0xC350, function 0x851, buffered, read access.
 * Input: VORNAK_PCI_READ_REQUEST (exactly 8 bytes). Output: the 32-bit register (at least 4 bytes). */
#define IOCTL_VORNAK_READ_PCI_CONFIG 0xC3506144u

/* Bus-0 PCI address: bits 0-2 function, bits 3-7 device, nothing above. */
#define VORNAK_PCI_ADDRESS(device, function) (((device) << 3) | (function))
#define VORNAK_PCI_ADDRESS_LIMIT 0xFFu
/* Highest dword offset inside the 256-byte configuration space. */
#define VORNAK_PCI_LAST_DWORD_OFFSET 0xFCu

/* The 8-byte request, little-endian: address, then register offset. */
typedef struct VORNAK_PCI_READ_REQUEST {
  unsigned int Address;
  unsigned int Offset;
} VORNAK_PCI_READ_REQUEST;

#ifdef __cplusplus
static_assert(sizeof(VORNAK_PCI_READ_REQUEST) == 8, "the request is exactly 8 bytes");
#else
_Static_assert(sizeof(VORNAK_PCI_READ_REQUEST) == 8, "the request is exactly 8 bytes");
#endif

#endif /* VORNAK_IOCTL_H */
