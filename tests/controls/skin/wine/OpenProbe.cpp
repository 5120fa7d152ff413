// Stands in for what a label opens through the shell: started, it leaves a file beside itself,
// named after itself with ".opened" appended, and ends.
#include <windows.h>

#include <iterator>
#include <string>

#include "Handles.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  wchar_t path[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
  const std::wstring marker = std::wstring(path) + L".opened";
  const FileHandle file(
      ::CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  return file ? 0 : 1;
}
