/*
 * Steps through GIF data block by block and cuts out single frames. PeekBlock names the block at
 * m_parsePos, BlockLength measures it and SkipBlock moves past it; SkipFrame and ExtractFrame
 * build on these three, one to count frames and the other to describe them. They share m_parsePos,
 * so a count leaves the cursor behind the last frame and Rewind must come before extraction. A
 * FrameCut holds offsets, not bytes, so WriteFrameStream needs the source data still in place.
 */
#include "GifWalk.h"

#include <algorithm>
#include <cstring>

namespace gif {

namespace {

constexpr std::uint8_t kExtensionIntroducer = 0x21;
constexpr std::uint8_t kImageSeparator = 0x2C;
constexpr std::uint8_t kTrailer = 0x3B;

constexpr std::uint8_t kApplicationLabel = 0xFF;
constexpr std::uint8_t kCommentLabel = 0xFE;
constexpr std::uint8_t kGraphicControlLabel = 0xF9;
constexpr std::uint8_t kPlainTextLabel = 0x01;

// Fixed parts as GIF89a defines them, counted from the introducer.
constexpr std::uint32_t kApplicationFixed = 14;     // 21 FF 0B + 11 bytes
constexpr std::uint32_t kCommentFixed = 2;          // 21 FE
constexpr std::uint32_t kGraphicControlLength = 8;  // 21 F9 04 + 4 bytes + 00
constexpr std::uint32_t kPlainTextFixed = 15;       // 21 01 0C + 12 bytes
constexpr std::uint32_t kImageDescriptor = 10;      // 2C + 9 bytes; the LZW code size follows

// Bytes of a colour table announced by a packed byte: 3 x 2^(n+1) when bit 7 is set.
std::uint32_t ColourTableBytes(std::uint8_t packed) { return (packed & 0x80) ? 3u << ((packed & 0x07) + 1) : 0u; }

}  // namespace

GifWalk::GifWalk(std::span<const std::uint8_t> data)
    : m_data(data.data()), m_dataLength(static_cast<std::uint32_t>(data.size())) {
  m_isGif = data.size() >= 6 && std::memcmp(data.data(), "GIF", 3) == 0 &&
            (std::memcmp(data.data() + 3, "87a", 3) == 0 || std::memcmp(data.data() + 3, "89a", 3) == 0);
  if (HasScreen()) {
    m_screenWidth = Word(6);
    m_screenHeight = Word(8);
    // A packed byte of F7 has bit 7 set and n = 7, so the table takes 3 << 8 = 768 bytes and
    // Rewind lands on offset 781.
    m_globalTableBytes = static_cast<std::int32_t>(ColourTableBytes(m_data[10]));
  }
  Rewind();
}

bool GifWalk::Has(std::uint64_t pos, std::uint64_t count) const {
  // Testing pos first keeps the subtraction from wrapping, and subtracting avoids a sum that could
  // overflow.
  return m_data != nullptr && pos <= m_dataLength && count <= m_dataLength - pos;
}

// Little-endian, as GIF stores it: 2C 01 reads as 300. There is no bounds check here, so callers
// first prove that both bytes exist.
std::uint32_t GifWalk::Word(std::uint32_t pos) const {
  return static_cast<std::uint32_t>(m_data[pos]) | static_cast<std::uint32_t>(m_data[pos + 1]) << 8;
}

unsigned GifWalk::CountFrames() {
  Rewind();
  unsigned frames = 0;
  while (SkipFrame()) {
    ++frames;
  }
  return frames;
}

BlockKind GifWalk::PeekBlock() const {
  if (!Has(m_parsePos, 1)) {
    return BlockKind::Unrecognised;
  }
  switch (m_data[m_parsePos]) {
    case kImageSeparator: return BlockKind::Image;
    case kTrailer: return BlockKind::Trailer;
    case kExtensionIntroducer: break;
    default: return BlockKind::Unrecognised;
  }
  if (!Has(m_parsePos, 2)) {
    return BlockKind::Unrecognised;
  }
  switch (m_data[m_parsePos + 1]) {
    case kApplicationLabel: return BlockKind::Application;
    case kCommentLabel: return BlockKind::Comment;
    case kGraphicControlLabel: return BlockKind::GraphicControl;
    case kPlainTextLabel: return BlockKind::PlainText;
    default: return BlockKind::Unrecognised;
  }
}

std::uint64_t GifWalk::ChainLength(std::uint64_t pos) const {
  std::uint64_t length = 0;
  for (;;) {
    if (!Has(pos + length, 1)) {
      return 0;  // no terminator before the end of the data
    }
    const std::uint8_t size = m_data[pos + length];
    // Counts the size byte along with its data: 02 AA BB 00 adds 3, then 1, giving 4. Even an
    // empty chain measures 1, which leaves 0 free to mean failure.
    length += size + 1u;
    if (size == 0) {
      return length;
    }
  }
}

std::int64_t GifWalk::BlockLength() const {
  // A chain that cannot be measured makes the whole block unmeasurable (0).
  const auto withChain = [this](std::uint64_t fixed) -> std::int64_t {
    const std::uint64_t chain = ChainLength(std::uint64_t{m_parsePos} + fixed);
    return chain == 0 ? 0 : static_cast<std::int64_t>(fixed + chain);
  };
  switch (PeekBlock()) {
    case BlockKind::Unrecognised: return -1;
    case BlockKind::Application: return withChain(kApplicationFixed);
    case BlockKind::Comment: return withChain(kCommentFixed);
    // A fixed length, not yet checked against the end of the data; SkipBlockOfLength does that.
    case BlockKind::GraphicControl: return kGraphicControlLength;
    case BlockKind::PlainText: return withChain(kPlainTextFixed);
    case BlockKind::Image:
      // The packed byte at offset 9 must exist before the local colour table can be sized from it.
      // A value of 80 puts 10 + 6 + 1 = 17 bytes ahead of the chain.
      if (!Has(m_parsePos, kImageDescriptor)) {
        return 0;
      }
      // Descriptor, local colour table, LZW minimum code size, then the data chain.
      return withChain(kImageDescriptor + ColourTableBytes(m_data[m_parsePos + 9]) + 1);
    case BlockKind::Trailer: return 1;
  }
  return -1;
}

bool GifWalk::SkipBlockOfLength(std::int64_t length) {
  // Both failure values of BlockLength, 0 and -1, stop here, and a refused skip leaves m_parsePos
  // where it was.
  if (m_data == nullptr || length <= 0 || !Has(m_parsePos, static_cast<std::uint64_t>(length))) {
    return false;
  }
  m_parsePos += static_cast<std::uint32_t>(length);
  return true;
}

bool GifWalk::SkipBlock() { return SkipBlockOfLength(BlockLength()); }

bool GifWalk::SkipLooseExtensions() {
  for (auto kind = PeekBlock(); kind == BlockKind::Application || kind == BlockKind::Comment; kind = PeekBlock()) {
    if (!SkipBlock()) {
      return false;
    }
  }
  // True promises no frame: the next block may be the trailer or unrecognised, which the callers
  // check.
  return true;
}

bool GifWalk::SkipToGraphicBlock() {
  for (;;) {
    switch (PeekBlock()) {
      case BlockKind::Image:
      case BlockKind::PlainText: return true;
      case BlockKind::Unrecognised:
      case BlockKind::Trailer: return false;
      case BlockKind::Application:
      case BlockKind::Comment:
      case BlockKind::GraphicControl:
        // Each pass moves at least one byte forward or returns, so the loop ends.
        if (!SkipBlock()) {
          return false;
        }
        break;
    }
  }
}

// Follows the same path as ExtractFrame, so the two agree on what counts as a frame; a change to
// one belongs in the other.
bool GifWalk::SkipFrame() {
  if (m_data == nullptr || !SkipLooseExtensions()) {
    return false;
  }
  const BlockKind kind = PeekBlock();
  if (kind == BlockKind::Trailer || kind == BlockKind::Unrecognised || BlockLength() <= 0) {
    return false;
  }
  if (kind == BlockKind::GraphicControl && !(SkipBlock() && SkipToGraphicBlock())) {
    return false;
  }
  return SkipBlock();
}

std::optional<FrameCut> GifWalk::ExtractFrame() {
  if (m_data == nullptr || !SkipLooseExtensions()) {
    return std::nullopt;
  }
  const BlockKind kind = PeekBlock();
  if (kind == BlockKind::Trailer || kind == BlockKind::Unrecognised || BlockLength() <= 0) {
    return std::nullopt;
  }
  FrameCut cut;
  // Set after the loose extensions, so those are left out of the cut, while blocks between a
  // graphic control and its image are copied with it.
  cut.start = m_parsePos;
  if (kind == BlockKind::GraphicControl) {
    if (!Has(m_parsePos, kGraphicControlLength)) {
      return std::nullopt;  // read its fields only once the whole block lies inside
    }
    cut.delay = Word(m_parsePos + 4);
    // The disposal method sits in bits 2 to 4 of the packed byte: 09 gives 2.
    cut.disposal = (m_data[m_parsePos + 3] >> 2) & 7u;
    if (!SkipBlock() || !SkipToGraphicBlock()) {
      return std::nullopt;
    }
  }
  cut.graphic = PeekBlock();
  const std::uint32_t graphicPos = m_parsePos;
  if (!SkipBlock()) {
    return std::nullopt;
  }
  // The whole image block lies inside the data now, descriptor included.
  if (cut.graphic == BlockKind::Image) {
    cut.left = static_cast<std::int32_t>(Word(graphicPos + 1));
    cut.top = static_cast<std::int32_t>(Word(graphicPos + 3));
    cut.width = static_cast<std::int32_t>(Word(graphicPos + 5));
    cut.height = static_cast<std::int32_t>(Word(graphicPos + 7));
    cut.localTable = (m_data[graphicPos + 9] & 0x80) != 0;
  }
  cut.length = m_parsePos - cut.start;
  return cut;
}

std::uint32_t GifWalk::StreamLength(const FrameCut& cut) const {
  // With a 768-byte global table and a cut of 200 bytes this is 14 + 768 + 200 = 982.
  return kStreamOverhead + static_cast<std::uint32_t>(m_globalTableBytes) + cut.length;
}

void GifWalk::WriteFrameStream(const FrameCut& cut, std::span<std::uint8_t> out) const {
  // Header, screen descriptor and global colour table lie before the first block, and the
  // frame's blocks passed SkipBlock, so every byte copied here lies inside the data.
  const std::uint32_t prefix = kScreenEnd + static_cast<std::uint32_t>(m_globalTableBytes);
  auto next = std::copy_n(m_data, prefix, out.begin());
  next = std::copy_n(m_data + cut.start, cut.length, next);
  *next = kTrailer;
}

}  // namespace gif
