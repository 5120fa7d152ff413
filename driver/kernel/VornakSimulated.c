/* Simulated backend: configuration space served from the machine profile that a test
 * installed in the registry (see VornakSimData.h). Test fixture only. */
#include "VornakBackend.h"

#include "VornakSimData.h"

/* Value name of a function: its address as two upper-case hex digits. */
static void FormatValueName(ULONG address, WCHAR name[3]) {
  static const WCHAR digits[] = L"0123456789ABCDEF";
  name[0] = digits[(address >> 4) & 0xF];
  name[1] = digits[address & 0xF];
  name[2] = 0;
}

NTSTATUS VornakBackendRead(ULONG address, ULONG offset, ULONG* value) {
  UNICODE_STRING keyPath;
  RtlInitUnicodeString(&keyPath, VORNAK_SIM_KERNEL_KEY_PATH);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &keyPath, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, NULL, NULL);
  HANDLE key = NULL;
  NTSTATUS status = ZwOpenKey(&key, KEY_QUERY_VALUE, &attributes);
  if (!NT_SUCCESS(status)) return STATUS_NO_SUCH_DEVICE;

  WCHAR nameBuffer[3];
  FormatValueName(address, nameBuffer);
  UNICODE_STRING valueName;
  RtlInitUnicodeString(&valueName, nameBuffer);

  /* Room for exactly one record; anything larger is not ours and fails the query. */
  union {
    KEY_VALUE_PARTIAL_INFORMATION info;
    UCHAR bytes[FIELD_OFFSET(KEY_VALUE_PARTIAL_INFORMATION, Data) + sizeof(VORNAK_SIM_FUNCTION)];
  } buffer;
  ULONG resultLength = 0;
  status = ZwQueryValueKey(key, &valueName, KeyValuePartialInformation, &buffer, sizeof(buffer), &resultLength);
  ZwClose(key);
  if (!NT_SUCCESS(status) || buffer.info.Type != REG_BINARY || buffer.info.DataLength != sizeof(VORNAK_SIM_FUNCTION))
    return STATUS_NO_SUCH_DEVICE;

  const VORNAK_SIM_FUNCTION* function = (const VORNAK_SIM_FUNCTION*)buffer.info.Data;
  const ULONG dwordIndex = offset / 4;
  if ((function->PresentDwords[dwordIndex / 32] & (1u << (dwordIndex % 32))) == 0) return STATUS_NO_SUCH_DEVICE;

  const UCHAR* bytes = function->Config + offset;
  *value = (ULONG)bytes[0] | ((ULONG)bytes[1] << 8) | ((ULONG)bytes[2] << 16) | ((ULONG)bytes[3] << 24);
  return STATUS_SUCCESS;
}
