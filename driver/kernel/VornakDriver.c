/* The Vornak kernel driver: one device that answers ReadPciConfig and nothing else.
 * Every request is checked (code, lengths, address, offset) before the backend sees it, and a
 * failed request completes with no output bytes, so the caller's buffer stays as it was. */
#include <ntifs.h>

#include "VornakIoctl.h"
#include "VornakBackend.h"
#include "VornakRequest.h"

DRIVER_INITIALIZE DriverEntry;

/* S-1-5-18 (LocalSystem) and S-1-5-32-544 (Administrators), each with its sub-authorities. */
typedef struct VORNAK_SID2 {
  SID sid;        /* holds the first sub-authority */
  ULONG extraRid; /* room for the second */
} VORNAK_SID2;

/* DACL of the device, protected from inheritance: full access for SYSTEM and Administrators,
 * nobody else (SDDL D:P(A;;GA;;;SY)(A;;GA;;;BA); FILE_ALL_ACCESS is what GA maps to here). */
static NTSTATUS ProtectDevice(PDEVICE_OBJECT device) {
  SID_IDENTIFIER_AUTHORITY ntAuthority = {SECURITY_NT_AUTHORITY};
  VORNAK_SID2 system, admins;
  NTSTATUS status = RtlInitializeSid(&system.sid, &ntAuthority, 1);
  if (!NT_SUCCESS(status)) return status;
  *RtlSubAuthoritySid(&system.sid, 0) = SECURITY_LOCAL_SYSTEM_RID;
  status = RtlInitializeSid(&admins.sid, &ntAuthority, 2);
  if (!NT_SUCCESS(status)) return status;
  *RtlSubAuthoritySid(&admins.sid, 0) = SECURITY_BUILTIN_DOMAIN_RID;
  *RtlSubAuthoritySid(&admins.sid, 1) = DOMAIN_ALIAS_RID_ADMINS;

  ULONG aclBuffer[64]; /* 256 bytes; the two ACEs need well under 100 */
  PACL acl = (PACL)aclBuffer;
  status = RtlCreateAcl(acl, sizeof(aclBuffer), ACL_REVISION);
  if (NT_SUCCESS(status)) status = RtlAddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, &system.sid);
  if (NT_SUCCESS(status)) status = RtlAddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, &admins.sid);
  if (!NT_SUCCESS(status)) return status;

  SECURITY_DESCRIPTOR descriptor;
  status = RtlCreateSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
  if (NT_SUCCESS(status)) status = RtlSetDaclSecurityDescriptor(&descriptor, TRUE, acl, FALSE);
  if (!NT_SUCCESS(status)) return status;
  descriptor.Control |= SE_DACL_PROTECTED;

  HANDLE handle = NULL;
  status = ObOpenObjectByPointer(device, OBJ_KERNEL_HANDLE, NULL, WRITE_DAC, NULL, KernelMode, &handle);
  if (!NT_SUCCESS(status)) return status;
  status = ZwSetSecurityObject(handle, DACL_SECURITY_INFORMATION, &descriptor);
  ZwClose(handle);
  return status;
}

static NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

static NTSTATUS NTAPI DispatchOpenClose(PDEVICE_OBJECT device, PIRP irp) {
  UNREFERENCED_PARAMETER(device);
  return Complete(irp, STATUS_SUCCESS, 0);
}

static NTSTATUS NTAPI DispatchUnsupported(PDEVICE_OBJECT device, PIRP irp) {
  UNREFERENCED_PARAMETER(device);
  return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
}

static NTSTATUS NTAPI DispatchDeviceControl(PDEVICE_OBJECT device, PIRP irp) {
  UNREFERENCED_PARAMETER(device);
  const PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
  /* Only the buffered ReadPciConfig is ever decoded; the system buffer is touched only after
   * the code has been recognised as that one. */
  if (code != IOCTL_VORNAK_READ_PCI_CONFIG) return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);

  uint32_t address = 0, offset = 0;
  const VORNAK_REQUEST_CHECK check = VornakCheckRequest(
      code, stack->Parameters.DeviceIoControl.InputBufferLength, stack->Parameters.DeviceIoControl.OutputBufferLength,
      (const unsigned char*)irp->AssociatedIrp.SystemBuffer, &address, &offset);
  if (check != VornakRequestValid) return Complete(irp, STATUS_INVALID_PARAMETER, 0);

  ULONG value = 0;
  const NTSTATUS status = VornakBackendRead(address, offset, &value);
  if (!NT_SUCCESS(status)) return Complete(irp, status, 0);

  ULONG* output = (ULONG*)irp->AssociatedIrp.SystemBuffer;
  *output = value;
  return Complete(irp, STATUS_SUCCESS, sizeof(ULONG));
}

static VOID NTAPI DriverUnload(PDRIVER_OBJECT driver) {
  UNICODE_STRING link;
  RtlInitUnicodeString(&link, VORNAK_DOS_DEVICE_NAME);
  IoDeleteSymbolicLink(&link);
  if (driver->DeviceObject) IoDeleteDevice(driver->DeviceObject);
}

NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
  UNREFERENCED_PARAMETER(registryPath);

  for (ULONG i = 0; i <= IRP_MJ_MAXIMUM_FUNCTION; ++i) driver->MajorFunction[i] = DispatchUnsupported;
  driver->MajorFunction[IRP_MJ_CREATE] = DispatchOpenClose;
  driver->MajorFunction[IRP_MJ_CLEANUP] = DispatchOpenClose;
  driver->MajorFunction[IRP_MJ_CLOSE] = DispatchOpenClose;
  driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchDeviceControl;
  driver->DriverUnload = DriverUnload;

  UNICODE_STRING deviceName;
  RtlInitUnicodeString(&deviceName, VORNAK_DEVICE_NAME);
  PDEVICE_OBJECT device = NULL;
  /* FILE_DEVICE_SECURE_OPEN: opens of names below the device are checked against its DACL too. */
  NTSTATUS status = IoCreateDevice(driver, 0, &deviceName, VORNAK_DEVICE_TYPE, FILE_DEVICE_SECURE_OPEN, FALSE, &device);
  if (!NT_SUCCESS(status)) return status;

  status = ProtectDevice(device);
  if (NT_SUCCESS(status)) {
    UNICODE_STRING link;
    RtlInitUnicodeString(&link, VORNAK_DOS_DEVICE_NAME);
    status = IoCreateSymbolicLink(&link, &deviceName);
  }
  if (!NT_SUCCESS(status)) {
    /* Never leave an unprotected or unreachable device behind. */
    IoDeleteDevice(device);
    return status;
  }
  device->Flags |= DO_BUFFERED_IO;
  device->Flags &= ~DO_DEVICE_INITIALIZING;
  return STATUS_SUCCESS;
}
