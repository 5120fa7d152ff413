/*
 * Judges a path by its first character alone; nothing after it is read.
 */
#include "NetworkLocation.h"

bool IsNetworkLocation(LPCWSTR path) {
  if (path == nullptr || path[0] == L'\0') return false;
  if (path[0] == L'\\') return true;
  const WCHAR root[] = {path[0], L':', L'\\', L'\0'};
  return ::GetDriveTypeW(root) == DRIVE_REMOTE;
}
