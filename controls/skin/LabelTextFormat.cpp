#include "LabelTextFormat.h"

namespace skin {

unsigned LabelTextFormat(std::uint32_t style, std::wstring_view text) {
  if (style & kSsCenterImage) {
    // Several lines cannot be centred vertically by DrawText; they are centred across only.
    if (text.find(L"\r\n") != std::wstring_view::npos) return kDtCenter;
    return kDtCenter | kDtVCenter | kDtSingleLine;
  }
  switch (style & kSsTypeMask) {
    case kSsCenter: return kDtCenter | kDtWordBreak;
    case kSsRight: return kDtRight | kDtWordBreak;
    case kSsLeftNoWordWrap: return kDtLeft;
    default: return kDtLeft | kDtWordBreak;
  }
}

}  // namespace skin
