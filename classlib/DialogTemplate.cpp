#include "DialogTemplate.h"

#include <cstring>

namespace {

template <typename T>
T ReadAt(const BYTE* bytes, size_t offset) {
  T value{};
  std::memcpy(&value, bytes + offset, sizeof(value));
  return value;
}

}  // namespace

std::optional<TemplatePlacement> ReadTemplatePlacement(HINSTANCE module, UINT templateId) {
  const HRSRC resource = ::FindResourceW(module, MAKEINTRESOURCEW(templateId), RT_DIALOG);
  if (resource == nullptr) return std::nullopt;
  const HGLOBAL loaded = ::LoadResource(module, resource);  // part of the module: nothing to free
  const auto* bytes = static_cast<const BYTE*>(loaded ? ::LockResource(loaded) : nullptr);
  const DWORD size = ::SizeofResource(module, resource);
  if (bytes == nullptr) return std::nullopt;

  // An extended template starts with version 1 and the signature 0xFFFF; then help id,
  // extended style, style, item count, x, y. A classic one starts with style, extended style,
  // item count, x, y.
  const bool extended = size >= 4 && ReadAt<WORD>(bytes, 0) == 1 && ReadAt<WORD>(bytes, 2) == 0xFFFF;
  const size_t styleAt = extended ? 12 : 0;
  const size_t xAt = extended ? 18 : 10;
  if (size < xAt + 4) return std::nullopt;
  return TemplatePlacement{ReadAt<DWORD>(bytes, styleAt), ReadAt<short>(bytes, xAt), ReadAt<short>(bytes, xAt + 2)};
}
