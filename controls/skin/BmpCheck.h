#pragma once
// Whether a .bmp file is whole: sound headers, and every byte of colour table and pixels they
// announce present in the file. The system's loader trusts the headers and reads past the end
// of a file cut short, so skin files are checked before they are handed to it. Plain C++,
// tested on the host.
//
// Example: if (skin::IsCompleteBmp(firstBytes, fileSize)) LoadImageW(...);
#include <cstddef>
#include <cstdint>
#include <span>

namespace skin {

// Enough of a file's start to hold every header and colour table a bitmap can have.
inline constexpr std::size_t kBmpHeadBytes = 14 + 124 + 256 * 4;

// head: the file's first bytes (all of them when the file is shorter than kBmpHeadBytes);
// fileSize: the file's whole size in bytes.
bool IsCompleteBmp(std::span<const std::uint8_t> head, std::uint64_t fileSize);

}  // namespace skin
