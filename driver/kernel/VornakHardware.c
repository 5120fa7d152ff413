/* Hardware backend: the HAL's bus-data read of PCI configuration space. */
#include "VornakBackend.h"

NTSTATUS VornakBackendRead(ULONG address, ULONG offset, ULONG* value) {
  PCI_SLOT_NUMBER slot;
  slot.u.AsULONG = 0;
  slot.u.bits.DeviceNumber = address >> 3;
  slot.u.bits.FunctionNumber = address & 7;

  ULONG dword = 0;
  /* 4 bytes back means the function exists and the dword was read; 0 means no such bus,
   * 2 an empty slot. */
  const ULONG read = HalGetBusDataByOffset(PCIConfiguration, 0, slot.u.AsULONG, &dword, offset, sizeof(dword));
  if (read != sizeof(dword)) return STATUS_NO_SUCH_DEVICE;
  *value = dword;
  return STATUS_SUCCESS;
}
