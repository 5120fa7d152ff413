#include "SkinImage.h"

#include <cstdint>
#include <vector>

#include "skin/BmpCheck.h"

namespace {

bool FileIsCompleteBmp(const wchar_t* path) {
  HANDLE file = ::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size{};
  std::vector<std::uint8_t> head(skin::kBmpHeadBytes);
  DWORD read = 0;
  const bool ok = ::GetFileSizeEx(file, &size) && ::ReadFile(file, head.data(), static_cast<DWORD>(head.size()), &read, nullptr);
  ::CloseHandle(file);
  if (!ok) return false;
  head.resize(read);
  return skin::IsCompleteBmp(head, static_cast<std::uint64_t>(size.QuadPart));
}

}  // namespace

BOOL LoadSkinImage(CBitmap& image, const wchar_t* path) {
  image.DeleteObject();
  if (path == nullptr || !FileIsCompleteBmp(path)) return FALSE;
  return image.LoadFromFile(path);
}
