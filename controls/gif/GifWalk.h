// The GIF block walk and frame extraction of the animated picture control, kept free of
// Windows types so that it builds natively and runs under the sanitizers and the fuzzer.
//
// Usage:
//   gif::GifWalk walk(bytes);               // header checked, positioned at the first block
//   if (walk.IsGif() && walk.CountFrames() >= 2) {
//       walk.Rewind();
//       while (auto cut = walk.ExtractFrame()) {
//           std::vector<std::uint8_t> stream(walk.StreamLength(*cut));
//           walk.WriteFrameStream(*cut, stream);   // a complete single-image GIF
//       }
//   }
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace gif {

// What the byte at the parse position starts. The values are those of the block table.
enum class BlockKind : int {
  Unrecognised = 0,
  Application = 1,
  Comment = 2,
  GraphicControl = 3,
  PlainText = 4,
  Image = 5,
  Trailer = 6,
};

// Header (6 bytes) plus logical screen descriptor (7 bytes).
inline constexpr std::uint32_t kScreenEnd = 13;
// Header, screen descriptor, colour table and the trailer byte that close every frame stream:
// a frame stream is kStreamOverhead + G + F bytes long.
inline constexpr std::uint32_t kStreamOverhead = 14;
// Delay of a frame that has no graphic control extension.
inline constexpr std::uint32_t kNoDelay = 0xFFFFFFFFu;

// One frame found by ExtractFrame: where its blocks lie in the source, and what its graphic
// control extension and image descriptor say.
struct FrameCut {
  std::uint32_t start = 0;               // offset of the frame's first block in the source
  std::uint32_t length = 0;              // F: bytes from start to the end of the graphic block
  BlockKind graphic = BlockKind::Image;  // Image or PlainText
  std::uint32_t delay = kNoDelay;        // hundredths of a second
  std::uint32_t disposal = 0;            // 0..7
  // From the image descriptor; a plain text frame has no rectangle and keeps zeros.
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool localTable = false;  // the image brings its own colour table
};

// A cursor over GIF data that never reads outside it. The fields keep the control's names:
// the control parses through one of these.
class GifWalk {
 public:
  GifWalk() = default;
  // Checks the header, reads the screen descriptor and stands at the first block.
  explicit GifWalk(std::span<const std::uint8_t> data);

  // "GIF87a" or "GIF89a".
  bool IsGif() const { return m_isGif; }
  // The data is a GIF long enough to hold a logical screen descriptor.
  bool HasScreen() const { return m_isGif && m_dataLength >= kScreenEnd; }
  std::uint32_t ScreenWidth() const { return m_screenWidth; }
  std::uint32_t ScreenHeight() const { return m_screenHeight; }

  // Back to the first block after the global colour table.
  void Rewind() { m_parsePos = kScreenEnd + static_cast<std::uint32_t>(m_globalTableBytes); }
  // Rewinds and counts the frames SkipFrame finds; leaves the position after the last one.
  unsigned CountFrames();

  BlockKind PeekBlock() const;
  // > 0 for a block that can be measured; -1 for an unrecognised block, 0 for one whose
  // length cannot be read from the data.
  std::int64_t BlockLength() const;
  // Length of the sub-block chain at pos including its terminator; 0 when the chain does not
  // end inside the data.
  std::uint64_t ChainLength(std::uint64_t pos) const;
  bool SkipBlock();
  bool SkipFrame();
  // The next frame, or nothing at the trailer or at an unreadable block.
  std::optional<FrameCut> ExtractFrame();

  // The frame's pixels have colours: the GIF has a global table or the image a local one.
  bool HasColours(const FrameCut& cut) const { return m_globalTableBytes > 0 || cut.localTable; }

  std::uint32_t StreamLength(const FrameCut& cut) const;
  // Writes the frame stream of cut; out must be StreamLength(cut) bytes long.
  void WriteFrameStream(const FrameCut& cut, std::span<std::uint8_t> out) const;

  const std::uint8_t* m_data = nullptr;
  std::uint32_t m_dataLength = 0;
  std::uint32_t m_parsePos = 0;
  std::int32_t m_globalTableBytes = 0;

 private:
  bool Has(std::uint64_t pos, std::uint64_t count) const;
  std::uint32_t Word(std::uint32_t pos) const;
  // Skips a block only when its length is valid and it ends inside the data.
  bool SkipBlockOfLength(std::int64_t length);
  // From a graphic control extension, skips to the graphic block (image or plain text).
  bool SkipToGraphicBlock();
  // Skips the application and comment extensions that stand before a frame.
  bool SkipLooseExtensions();

  bool m_isGif = false;
  std::uint32_t m_screenWidth = 0;
  std::uint32_t m_screenHeight = 0;
};

}  // namespace gif
