#pragma once
// How a colour label lays out its text, from the static control's style and the text itself.
// Plain C++ (the DrawText and static-style values are spelled out here), tested on the host.
//
// Example: ::DrawTextW(dc, text, -1, &rect, skin::LabelTextFormat(style, text));
#include <cstdint>
#include <string_view>

namespace skin {

// DrawText format bits.
inline constexpr unsigned kDtLeft = 0x0;
inline constexpr unsigned kDtCenter = 0x1;
inline constexpr unsigned kDtRight = 0x2;
inline constexpr unsigned kDtVCenter = 0x4;
inline constexpr unsigned kDtWordBreak = 0x10;
inline constexpr unsigned kDtSingleLine = 0x20;

// Static control styles.
inline constexpr std::uint32_t kSsTypeMask = 0x1F;
inline constexpr std::uint32_t kSsCenter = 0x1;
inline constexpr std::uint32_t kSsRight = 0x2;
inline constexpr std::uint32_t kSsLeftNoWordWrap = 0xC;
inline constexpr std::uint32_t kSsCenterImage = 0x200;

unsigned LabelTextFormat(std::uint32_t style, std::wstring_view text);

}  // namespace skin
