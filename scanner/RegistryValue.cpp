/*
 * Deletes one registry value; the key handle closes itself on either return path.
 */
#include "RegistryValue.h"

#include "Handles.h"

bool DeleteRegValue(HKEY root, LPCWSTR subkey, LPCWSTR value) {
  RegKey key;
  if (::RegOpenKeyExW(root, subkey, 0, KEY_WRITE, key.put()) != ERROR_SUCCESS) return false;
  return ::RegDeleteValueW(key.get(), value) == ERROR_SUCCESS;
}
