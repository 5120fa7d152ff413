/*
 * Decodes a GIF held in memory with giflib into a list of images whose pixels are packed colours
 * or a transparent marker, for use as a reference. giflib pulls its input through a callback that
 * advances a cursor over the bytes. The decoder then handles one record at a time: a graphic
 * control extension sets the transparent index for the next image, and each image is read row by
 * row into display order. The first failure ends the decode with an error text, and the images
 * completed before it are kept.
 */
#include "GiflibDecode.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace giftest {

namespace {

// The position never exceeds the size of bytes, which keeps the subtraction in ReadFromSource from
// wrapping.
struct Source {
  std::span<const std::uint8_t> bytes;
  std::size_t pos = 0;
};

// Near the end it delivers fewer bytes than asked for, and 0 at the end. giflib takes a short
// count as a read error, which is how truncated input shows up.
int ReadFromSource(GifFileType* file, GifByteType* out, int count) {
  auto* source = static_cast<Source*>(file->UserData);
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(count), source->bytes.size() - source->pos);
  std::memcpy(out, source->bytes.data() + source->pos, n);
  source->pos += n;
  return static_cast<int>(n);
}

// Lets unique_ptr close the file on each of the many return paths below. The close error is
// dropped, as the result is settled by then.
struct CloseGif {
  void operator()(GifFileType* file) const {
    int error = 0;
    DGifCloseFile(file, &error);
  }
};

std::string Failure(const char* step, int code) {
  const char* text = GifErrorString(code);
  return std::string(step) + ": " + (text != nullptr ? text : "unknown error");
}

// Rows of an interlaced image in storage order.
std::vector<int> StorageRows(int height, bool interlaced) {
  // For an interlaced height of 10 the passes give 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
  std::vector<int> rows;
  if (!interlaced) {
    for (int y = 0; y < height; ++y) {
      rows.push_back(y);
    }
    return rows;
  }
  const int first[] = {0, 4, 2, 1};
  const int step[] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass) {
    for (int y = first[pass]; y < height; y += step[pass]) {
      rows.push_back(y);
    }
  }
  return rows;
}

}  // namespace

Decoded DecodeWithGiflib(std::span<const std::uint8_t> bytes) {
  Decoded result;
  // Declared before the handle, so that it is destroyed after it: giflib holds a pointer to it
  // until the file is closed.
  Source source{bytes};
  int error = 0;
  std::unique_ptr<GifFileType, CloseGif> gif(DGifOpen(&source, ReadFromSource, &error));
  if (!gif) {
    result.error = Failure("open", error);
    return result;
  }
  // Lives outside the loop because the control extension and its image are separate records, read
  // in different rounds.
  int transparent = NO_TRANSPARENT_COLOR;
  for (;;) {
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) {
      result.error = Failure("record", gif->Error);
      return result;
    }
    // The trailer is the one way out that leaves the error empty.
    if (record == TERMINATE_RECORD_TYPE) {
      return result;
    }
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) {
        result.error = Failure("extension", gif->Error);
        return result;
      }
      if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr) {
        GraphicsControlBlock control{};
        DGifExtensionToGCB(block[0], block + 1, &control);
        transparent = control.TransparentColor;
      }
      // The remaining sub-blocks have to be read up to the terminator, where block becomes null,
      // or the next record would be looked for in the middle of the extension.
      while (block != nullptr) {
        if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) {
          result.error = Failure("extension data", gif->Error);
          return result;
        }
      }
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE) {
      result.error = "unexpected record";
      return result;
    }
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) {
      result.error = Failure("image descriptor", gif->Error);
      return result;
    }
    const GifImageDesc& desc = gif->Image;
    const ColorMapObject* map = desc.ColorMap != nullptr ? desc.ColorMap : gif->SColorMap;
    DecodedImage image{desc.Left, desc.Top, desc.Width, desc.Height, desc.Interlace != 0, {}};
    // The cast makes the product 64-bit where size_t is; as int, 65535 x 65535 would overflow.
    image.pixels.resize(static_cast<std::size_t>(desc.Width) * desc.Height);
    std::vector<GifPixelType> line(static_cast<std::size_t>(desc.Width));
    if (image.pixels.empty()) {
      // No pixel to read: pass over the image data without decoding it.
      int codeSize = 0;
      GifByteType* block = nullptr;
      if (DGifGetCode(gif.get(), &codeSize, &block) == GIF_ERROR) {
        result.error = Failure("empty image data", gif->Error);
        return result;
      }
      while (block != nullptr) {
        if (DGifGetCodeNext(gif.get(), &block) == GIF_ERROR) {
          result.error = Failure("empty image data", gif->Error);
          return result;
        }
      }
    }
    // An empty image gets no rows, since its data has already been passed over above.
    for (int y : StorageRows(image.pixels.empty() ? 0 : desc.Height, desc.Interlace != 0)) {
      // giflib returns rows in the order they are stored, so y decides where each one belongs in
      // the picture.
      if (DGifGetLine(gif.get(), line.data(), desc.Width) == GIF_ERROR) {
        result.error = Failure("image data", gif->Error);
        return result;
      }
      for (int x = 0; x < desc.Width; ++x) {
        std::uint32_t colour = kTransparent;
        if (line[x] != transparent) {
          // An index past the table, or no table at all, renders black, as in giflib's tools.
          GifColorType c{0, 0, 0};
          if (map != nullptr && line[x] < map->ColorCount) {
            c = map->Colors[line[x]];
          }
          colour = std::uint32_t{c.Red} << 16 | std::uint32_t{c.Green} << 8 | c.Blue;
        }
        image.pixels[static_cast<std::size_t>(y) * desc.Width + x] = colour;
      }
    }
    result.images.push_back(std::move(image));
    transparent = NO_TRANSPARENT_COLOR;  // a graphic control extension governs one image
  }
}

}  // namespace giftest
