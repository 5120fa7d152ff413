/*
 * Assembles a GIF in m_bytes in the order the methods are called, without checking that the blocks
 * make a well-formed file. Variable-length data goes through Chain, which cuts it into sub-blocks
 * of the size set at that moment. AddImage puts the pixels in stored row order, picks a code size
 * and runs them through LzwEncode, whose codes BitWriter packs into bytes. Screen has to come
 * before an image that uses the global table, because it records the entry count from which
 * AddImage derives the code size.
 */
#include "GifBuilder.h"

#include <algorithm>
#include <map>
#include <utility>

namespace giftest {

namespace {

// n for a table of 2^(n+1) entries.
int TableSizeField(std::size_t entries) {
  // With 4 entries the loop stops at n = 1, since 2 << 1 is 4. Counts up to 2 give 0.
  int n = 0;
  while ((std::size_t{2} << n) < entries) {
    ++n;
  }
  return n;
}

// Bits the LZW stream needs for the indices of a table of this many entries (at least 2).
int MinCodeSize(int entries) {
  // Starts at 2 because GIF has no code size of 1, even for two colours; 5 entries give 3 and 256
  // give 8.
  int bits = 2;
  while ((1 << bits) < entries) {
    ++bits;
  }
  return bits;
}

// Packs codes least significant bit first, the order GIF uses. Codes 4 and 5 at 3 bits each become
// 4 | 5 << 3, the single byte 0x2C.
class BitWriter {
 public:
  void Put(unsigned code, int bits) {
    // Fewer than 8 bits are left over from the last call, so a 12-bit code brings the total to 19
    // at most and fits the accumulator.
    m_acc |= code << m_count;
    m_count += bits;
    while (m_count >= 8) {
      m_out.push_back(static_cast<std::uint8_t>(m_acc & 0xFF));
      m_acc >>= 8;
      m_count -= 8;
    }
  }
  std::vector<std::uint8_t> Finish() {
    if (m_count > 0) {
      m_out.push_back(static_cast<std::uint8_t>(m_acc & 0xFF));
    }
    // The buffer is moved out, so call this once, after the last Put.
    return std::move(m_out);
  }

 private:
  std::vector<std::uint8_t> m_out;
  unsigned m_acc = 0;
  int m_count = 0;
};

// Rows in the order an interlaced image stores them: every 8th from 0, every 8th from 4,
// every 4th from 2, every 2nd from 1.
std::vector<int> InterlacedRows(int height) {
  std::vector<int> rows;
  // Height 10 gives 0, 8, 4, 2, 6, 1, 3, 5, 7, 9. A pass whose first row lies past the bottom adds
  // nothing, so short images work too.
  for (auto [first, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}}) {
    for (int y = first; y < height; y += step) {
      rows.push_back(y);
    }
  }
  return rows;
}

}  // namespace

Image Solid(int left, int top, int width, int height, std::uint8_t index) {
  return Image{left, top,  width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height, index),
               {},   false};
}

Image Pattern(int left, int top, int width, int height, int colours, int a, int b, int c) {
  Image image{left, top, width, height, {}, {}, false};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The sum has to stay non-negative, as % keeps the sign of its left operand.
      image.pixels.push_back(static_cast<std::uint8_t>((x * a + y * b + c) % colours));
    }
  }
  return image;
}

Palette Distinct(int n, std::uint8_t salt) {
  Palette table;
  for (int i = 0; i < n; ++i) {
    // The casts wrap modulo 256. As 37 is odd, the red values alone differ across up to 256
    // entries.
    table.push_back(Rgb{static_cast<std::uint8_t>(i * 37 + salt), static_cast<std::uint8_t>(255 - i * 11),
                        static_cast<std::uint8_t>(i * 101 + 7 + salt)});
  }
  return table;
}

std::vector<std::uint8_t> LzwEncode(std::span<const std::uint8_t> indices, int minCodeSize) {
  // Codes below clear stand for the indices themselves, so the indices must be smaller than 1 <<
  // minCodeSize.
  const unsigned clear = 1u << minCodeSize;
  const unsigned end = clear + 1;
  BitWriter out;
  std::map<std::pair<unsigned, std::uint8_t>, unsigned> table;
  int bits = minCodeSize + 1;
  unsigned next = clear + 2;
  out.Put(clear, bits);
  if (indices.empty()) {
    out.Put(end, bits);
    return out.Finish();
  }
  unsigned prefix = indices[0];
  for (std::size_t i = 1; i < indices.size(); ++i) {
    const std::uint8_t k = indices[i];
    // prefix is the code of the longest run matched so far. While the run plus k is already in the
    // table, nothing is written and the run grows.
    if (auto found = table.find({prefix, k}); found != table.end()) {
      prefix = found->second;
      continue;
    }
    out.Put(prefix, bits);
    if (next < 4096) {
      table[{prefix, k}] = next++;
      // The decoder adds its entry one code later, so it widens when it has seen
      // the code that follows: that is when our next code passes 2^bits.
      if (next > (1u << bits) && bits < 12) {
        ++bits;
      }
    } else {
      // All 12-bit codes are taken. The clear code still goes out at the old width, before the
      // reset, because the decoder narrows its codes after reading it.
      out.Put(clear, bits);
      table.clear();
      bits = minCodeSize + 1;
      next = clear + 2;
    }
    prefix = k;
  }
  out.Put(prefix, bits);
  // The decoder will add one more entry for this code, which may widen the next code.
  if (next < 4096 && next + 1 > (1u << bits) && bits < 12) {
    // With next at 8 and 3-bit codes, the decoder's table reaches 8 entries on the last code, so
    // it reads the end code with 4 bits.
    ++bits;
  }
  out.Put(end, bits);
  return out.Finish();
}

GifBuilder::GifBuilder(std::string_view version) {
  for (char c : std::string_view("GIF")) {
    Byte(static_cast<std::uint8_t>(c));
  }
  for (char c : version) {
    Byte(static_cast<std::uint8_t>(c));
  }
}

void GifBuilder::Word(int w) {
  Byte(static_cast<std::uint8_t>(w & 0xFF));
  Byte(static_cast<std::uint8_t>((w >> 8) & 0xFF));
}

void GifBuilder::Table(const Palette& table) {
  for (const Rgb& c : table) {
    Byte(c.r);
    Byte(c.g);
    Byte(c.b);
  }
}

void GifBuilder::Chain(std::span<const std::uint8_t> data) {
  for (std::size_t pos = 0; pos < data.size();) {
    // 600 bytes at the default size become blocks of 255, 255 and 90, then the zero terminator.
    // Empty data leaves just the terminator.
    const std::size_t size = std::min<std::size_t>(static_cast<std::size_t>(m_subBlockSize), data.size() - pos);
    Byte(static_cast<std::uint8_t>(size));
    m_bytes.insert(m_bytes.end(), data.begin() + static_cast<std::ptrdiff_t>(pos),
                   data.begin() + static_cast<std::ptrdiff_t>(pos + size));
    pos += size;
  }
  Byte(0);
}

GifBuilder& GifBuilder::Screen(int width, int height, const Palette& global, std::uint8_t background) {
  Word(width);
  Word(height);
  const int n = global.empty() ? 0 : TableSizeField(global.size());
  // Colour resolution 7 (8 bits per primary), unsorted.
  Byte(static_cast<std::uint8_t>((global.empty() ? 0 : 0x80) | 0x70 | n));
  Byte(background);
  Byte(0);
  Table(global);
  m_globalEntries = static_cast<int>(global.size());
  return *this;
}

GifBuilder& GifBuilder::LoopExtension(std::uint16_t loops) {
  const std::uint8_t data[] = {1, static_cast<std::uint8_t>(loops & 0xFF), static_cast<std::uint8_t>(loops >> 8)};
  return Application("NETSCAPE2.0", data);
}

GifBuilder& GifBuilder::Application(std::string_view identifier11, std::span<const std::uint8_t> data) {
  Byte(0x21);
  Byte(0xFF);
  Byte(11);
  // The identifier field is exactly 11 bytes: a shorter name is padded with spaces, a longer one
  // cut.
  for (std::size_t i = 0; i < 11; ++i) {
    Byte(i < identifier11.size() ? static_cast<std::uint8_t>(identifier11[i]) : ' ');
  }
  Chain(data);
  return *this;
}

GifBuilder& GifBuilder::Comment(std::string_view text) {
  Byte(0x21);
  Byte(0xFE);
  Chain(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  return *this;
}

GifBuilder& GifBuilder::GraphicControl(unsigned disposal, unsigned delay, std::optional<std::uint8_t> transparent) {
  Byte(0x21);
  Byte(0xF9);
  // This block has a fixed length, so it bypasses Chain and SubBlockSize does not affect it.
  Byte(4);
  // Disposal sits in bits 2 to 4 and the transparency flag in bit 0: disposal 2 with a transparent
  // index gives 9.
  Byte(static_cast<std::uint8_t>(((disposal & 7) << 2) | (transparent ? 1 : 0)));
  Word(static_cast<int>(delay));
  Byte(transparent.value_or(0));
  Byte(0);
  return *this;
}

GifBuilder& GifBuilder::AddImage(const Image& image) {
  Byte(0x2C);
  Word(image.left);
  Word(image.top);
  Word(image.width);
  Word(image.height);
  const int n = image.localTable.empty() ? 0 : TableSizeField(image.localTable.size());
  Byte(static_cast<std::uint8_t>((image.localTable.empty() ? 0 : 0x80) | (image.interlaced ? 0x40 : 0) | n));
  Table(image.localTable);

  const int entries = image.localTable.empty() ? m_globalEntries : static_cast<int>(image.localTable.size());
  // The highest index counts as well as the table, so an image without a table, or with indices
  // past its end, still gets codes wide enough: index 9 with 4 entries gives size 4.
  const int highest = image.pixels.empty() ? 0 : *std::max_element(image.pixels.begin(), image.pixels.end());
  const int minCodeSize = MinCodeSize(std::max(entries, highest + 1));
  std::vector<std::uint8_t> stored;
  if (image.interlaced) {
    for (int y : InterlacedRows(image.height)) {
      // Rows are copied by position, so pixels must hold width * height indices.
      auto row = image.pixels.begin() + static_cast<std::ptrdiff_t>(y) * image.width;
      stored.insert(stored.end(), row, row + image.width);
    }
  } else {
    stored = image.pixels;
  }
  Byte(static_cast<std::uint8_t>(minCodeSize));
  Chain(LzwEncode(stored, minCodeSize));
  return *this;
}

GifBuilder& GifBuilder::PlainText(int left, int top, int width, int height, std::string_view text) {
  Byte(0x21);
  Byte(0x01);
  Byte(12);
  Word(left);
  Word(top);
  Word(width);
  Word(height);
  Byte(8);  // character cell width
  Byte(8);  // character cell height
  Byte(1);  // foreground colour index
  Byte(0);  // background colour index
  Chain(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  return *this;
}

GifBuilder& GifBuilder::Raw(std::span<const std::uint8_t> bytes) {
  m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
  return *this;
}

GifBuilder& GifBuilder::Trailer() {
  Byte(0x3B);
  return *this;
}

GifBuilder& GifBuilder::SubBlockSize(int size) {
  // Must be 1 to 255: Chain advances by this size and stores it in one byte.
  m_subBlockSize = size;
  return *this;
}

}  // namespace giftest
