/*
 * Decides from a bitmap's leading bytes and its file size whether headers, colour table and pixels
 * fit in the file. IsCompleteBmp reads both header layouts into the same variables, refuses depth
 * and compression pairs it does not handle, then adds up table and pixel sizes in 64 bits. The
 * read helpers check no bounds, so the size tests must come before them.
 */
#include "BmpCheck.h"

namespace skin {
namespace {

constexpr std::uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitfields = 3, kAlphaBitfields = 6;

std::uint32_t U16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at] | (b[at + 1] << 8));
}
std::uint32_t U32(std::span<const std::uint8_t> b, std::size_t at) { return U16(b, at) | (U16(b, at + 2) << 16); }

}  // namespace

bool IsCompleteBmp(std::span<const std::uint8_t> head, std::uint64_t fileSize) {
  constexpr std::size_t kFileHeader = 14;
  if (head.size() < kFileHeader + 4 || head.size() > fileSize) return false;
  if (head[0] != 'B' || head[1] != 'M') return false;
  const std::uint32_t offBits = U32(head, 10);
  const std::uint32_t infoSize = U32(head, 14);
  const bool core = infoSize == 12;
  if (!core && infoSize != 40 && infoSize != 52 && infoSize != 56 && infoSize != 108 && infoSize != 124) return false;
  // Keeps the fixed-offset reads below inside head: the 12-byte header is read up to offset 25 of
  // 26 bytes, the longer ones up to 49 of at least 54.
  if (head.size() < kFileHeader + infoSize) return false;

  std::int64_t width = 0, height = 0;
  std::uint32_t planes = 0, bits = 0, compression = kRgb, sizeImage = 0, colorsUsed = 0;
  if (core) {
    width = U16(head, 18);
    height = U16(head, 20);
    planes = U16(head, 22);
    bits = U16(head, 24);
  } else {
    width = static_cast<std::int32_t>(U32(head, 18));
    height = static_cast<std::int32_t>(U32(head, 22));
    planes = U16(head, 26);
    bits = U16(head, 28);
    compression = U32(head, 30);
    sizeImage = U32(head, 34);
    colorsUsed = U32(head, 46);
  }
  // A zero width would give a zero stride and a division by zero below. A negative height is
  // allowed: it marks rows stored top to bottom.
  if (width <= 0 || height == 0 || planes != 1) return false;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
  const bool rle = compression == kRle8 || compression == kRle4;
  if (compression == kRle8 && bits != 8) return false;
  if (compression == kRle4 && bits != 4) return false;
  const bool fields = compression == kBitfields || compression == kAlphaBitfields;
  if (fields && bits != 16 && bits != 32) return false;
  if (compression != kRgb && !rle && !fields) return false;
  if (rle && height < 0) return false;

  // Colour table (and, after a plain info header, the channel masks) follow the headers.
  std::uint64_t tableBytes = 0;
  if (bits <= 8) {
    // Zero colours used means a full table: at 8 bits 256 entries, or 1024 bytes at 4 bytes each.
    const std::uint64_t entries = colorsUsed != 0 ? colorsUsed : (1u << bits);
    if (entries > (1u << bits)) return false;
    tableBytes = entries * (core ? 3 : 4);
  } else {
    tableBytes = static_cast<std::uint64_t>(colorsUsed) * 4;
  }
  if (fields && infoSize == 40) tableBytes += compression == kAlphaBitfields ? 16 : 12;
  const std::uint64_t tableEnd = kFileHeader + infoSize + tableBytes;
  if (tableEnd > fileSize) return false;

  const std::uint64_t rows = static_cast<std::uint64_t>(height < 0 ? -height : height);
  // Rows are padded to 4 bytes: width 5 at 24 bits is 120 bits, (120 + 31) / 32 = 4 words, so 16
  // bytes.
  const std::uint64_t stride = ((static_cast<std::uint64_t>(width) * bits + 31) / 32) * 4;
  if (!rle && rows > fileSize / stride) return false;  // also keeps the product below from overflowing
  // Run-length rows vary in length, so their size can only come from the header; a 0 there is
  // refused.
  const std::uint64_t pixelBytes = rle ? sizeImage : stride * rows;
  if (pixelBytes == 0) return false;
  // Some writers leave the offset 0: the pixels then follow the colour table.
  const std::uint64_t pixelStart = offBits != 0 ? offBits : tableEnd;
  if (pixelStart < kFileHeader + infoSize) return false;
  return pixelStart + pixelBytes <= fileSize;
}

}  // namespace skin
