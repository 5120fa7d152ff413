// Writes GIF files block by block for the tests, including the odd layouts real files show
// (extensions in unusual places, no colour tables, truncation, trailing bytes). Its own LZW
// encoder keeps it independent of the decoders the tests compare against.
//
// Usage:
//   auto bytes = giftest::GifBuilder("89a").Screen(4, 4, giftest::Greys(4))
//                    .GraphicControl(2, 10).AddImage(giftest::Solid(0, 0, 4, 4, 1)).Trailer().Bytes();
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace giftest {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};
// 2, 4, ..., 256 entries, or empty for "no table".
using Palette = std::vector<Rgb>;

struct Image {
  int left = 0, top = 0, width = 0, height = 0;
  std::vector<std::uint8_t> pixels;  // colour indices, row by row, top row first
  Palette localTable;                // empty: the image uses the global table
  bool interlaced = false;
};

// Every pixel of the rectangle takes index.
Image Solid(int left, int top, int width, int height, std::uint8_t index);
// Index = (x * a + y * b + c) mod colours: varied pixels that defeat trivial run lengths.
Image Pattern(int left, int top, int width, int height, int colours, int a, int b, int c);
// A table of n entries with distinct, easily told apart colours.
Palette Distinct(int n, std::uint8_t salt = 0);

// LZW data of a GIF image: the minimum code size byte is not included.
std::vector<std::uint8_t> LzwEncode(std::span<const std::uint8_t> indices, int minCodeSize);

class GifBuilder {
 public:
  explicit GifBuilder(std::string_view version = "89a");

  GifBuilder& Screen(int width, int height, const Palette& global, std::uint8_t background = 0);
  GifBuilder& LoopExtension(std::uint16_t loops);
  GifBuilder& Application(std::string_view identifier11, std::span<const std::uint8_t> data);
  GifBuilder& Comment(std::string_view text);
  GifBuilder& GraphicControl(unsigned disposal, unsigned delay, std::optional<std::uint8_t> transparent = {});
  GifBuilder& AddImage(const Image& image);
  // A plain text extension of a text grid at (left, top) with the given text.
  GifBuilder& PlainText(int left, int top, int width, int height, std::string_view text);
  GifBuilder& Raw(std::span<const std::uint8_t> bytes);
  GifBuilder& Trailer();
  // Sub-blocks of at most this many bytes (255 by default) for the data written after it.
  GifBuilder& SubBlockSize(int size);

  const std::vector<std::uint8_t>& Bytes() const { return m_bytes; }

 private:
  void Byte(std::uint8_t b) { m_bytes.push_back(b); }
  void Word(int w);
  void Table(const Palette& table);
  void Chain(std::span<const std::uint8_t> data);

  std::vector<std::uint8_t> m_bytes;
  int m_globalEntries = 0;
  int m_subBlockSize = 255;
};

}  // namespace giftest
