#include "RegistryValue.h"

#include "Handles.h"

bool DeleteRegValue(HKEY root, LPCWSTR subkey, LPCWSTR value) {
  HKEY raw = nullptr;
  if (::RegOpenKeyExW(root, subkey, 0, KEY_WRITE, &raw) != ERROR_SUCCESS) return false;
  const RegKey key(raw);
  return ::RegDeleteValueW(key.get(), value) == ERROR_SUCCESS;
}
