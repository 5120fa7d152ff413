/*
 * Turns the bytes of a saved dump into UTF-8 text, with the byte-order mark alone deciding how
 * they are decoded. Marked UTF-16 is converted code point by code point up to the first bad unit,
 * which gives a line and a reason in place of text. Other input is copied without validation, less
 * a UTF-8 mark.
 */
#include "DumpText.h"

#include <cstdint>

#include "TextEncoding.h"

namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeMark = "\xFF\xFE";
constexpr std::string_view kUtf16BeMark = "\xFE\xFF";

// UTF-16 code units after the mark, into UTF-8; a cut-off unit or an unpaired surrogate is an error
// on the line it is in.
DecodedDump FromUtf16(std::string_view units, bool bigEndian) {
  std::string text;
  int line = 1;
  const auto fail = [&line](const char* why) { return DecodedDump{std::nullopt, line, why}; };
  // Reads two bytes, so i + 1 must already be known to lie inside `units`.
  const auto unitAt = [&](size_t i) {
    const auto first = static_cast<uint8_t>(units[i]), second = static_cast<uint8_t>(units[i + 1]);
    return static_cast<uint32_t>(bigEndian ? (first << 8) | second : (second << 8) | first);
  };
  for (size_t i = 0; i < units.size(); i += 2) {
    if (i + 1 == units.size()) return fail("the UTF-16 text ends in the middle of a character");
    uint32_t codePoint = unitAt(i);
    if (codePoint >= 0xDC00 && codePoint <= 0xDFFF) return fail("the UTF-16 text has an unpaired surrogate");
    if (codePoint >= 0xD800 && codePoint <= 0xDBFF) {
      // A pair cut off by the end of the text yields 0, which is no low surrogate and so fails
      // below.
      const uint32_t low = i + 3 < units.size() ? unitAt(i + 2) : 0;
      if (low < 0xDC00 || low > 0xDFFF) return fail("the UTF-16 text has an unpaired surrogate");
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    }
    if (codePoint == '\n') ++line;
    AppendUtf8(text, codePoint);
  }
  return {std::move(text), 0, {}};
}

}  // namespace

DecodedDump DecodeDumpText(std::string_view bytes) {
  if (bytes.substr(0, kUtf8Mark.size()) == kUtf8Mark) return {std::string(bytes.substr(kUtf8Mark.size())), 0, {}};
  if (bytes.substr(0, kUtf16LeMark.size()) == kUtf16LeMark) return FromUtf16(bytes.substr(kUtf16LeMark.size()), false);
  if (bytes.substr(0, kUtf16BeMark.size()) == kUtf16BeMark) return FromUtf16(bytes.substr(kUtf16BeMark.size()), true);
  return {std::string(bytes), 0, {}};
}
