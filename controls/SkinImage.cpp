/*
 * Vets the head bytes and total size of a .bmp before its path goes to the bitmap loader, so a
 * file that fails the check is never loaded.
 */
#include "SkinImage.h"

#include <cstdint>
#include <vector>

#include "Handles.h"
#include "BmpCheck.h"

namespace {

bool FileIsCompleteBmp(const wchar_t* path) {
  LARGE_INTEGER size{};
  std::vector<std::uint8_t> head(skin::kBmpHeadBytes);
  DWORD read = 0;
  {
    const FileHandle file(
        ::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    if (!::GetFileSizeEx(file.get(), &size) ||
        !::ReadFile(file.get(), head.data(), static_cast<DWORD>(head.size()), &read, nullptr))
      return false;
  }
  // A file shorter than the buffer reads fewer bytes; trimming keeps the zero filling from passing
  // as file content.
  head.resize(read);
  return skin::IsCompleteBmp(head, static_cast<std::uint64_t>(size.QuadPart));
}

}  // namespace

BOOL LoadSkinImage(CBitmap& image, const wchar_t* path) {
  image.DeleteObject();
  if (path == nullptr || !FileIsCompleteBmp(path)) return FALSE;
  return image.LoadFromFile(path);
}
