// Fuzz target for the GIF walk: any input must be walked without reading outside it, and every
// frame it cuts must be a well-formed one-frame GIF that carries the source's bytes unchanged.
#include "GifWalk.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

void Require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "GIF walk invariant broken: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> source(data, size);
  gif::GifWalk walk(source);
  const unsigned frames = walk.CountFrames();
  Require(walk.m_parsePos <= size || frames == 0, "position past the end after counting");

  walk.Rewind();
  const std::uint32_t prefix = gif::kScreenEnd + static_cast<std::uint32_t>(walk.m_globalTableBytes);
  std::uint32_t previousEnd = prefix;
  unsigned cuts = 0;
  while (const auto cut = walk.ExtractFrame()) {
    Require(cut->start >= previousEnd, "frames overlap or go backwards");
    Require(cut->length > 0 && cut->start + cut->length == walk.m_parsePos, "frame extent");
    Require(walk.m_parsePos <= size, "frame ends past the data");
    Require(cut->disposal < 8, "disposal out of range");
    previousEnd = walk.m_parsePos;

    std::vector<std::uint8_t> stream(walk.StreamLength(*cut));
    walk.WriteFrameStream(*cut, stream);
    Require(std::equal(data, data + prefix, stream.begin()), "header, screen and table copied");
    Require(std::equal(data + cut->start, data + cut->start + cut->length, stream.begin() + prefix), "frame copied");
    Require(stream.back() == 0x3B, "trailer");

    // The stream on its own is a GIF of exactly this one frame.
    gif::GifWalk inner(stream);
    Require(inner.CountFrames() == 1, "stream holds one frame");
    Require(inner.PeekBlock() == gif::BlockKind::Trailer, "stream ends after its frame");
    inner.Rewind();
    const auto again = inner.ExtractFrame();
    Require(again && again->delay == cut->delay && again->disposal == cut->disposal && again->width == cut->width &&
                again->height == cut->height && again->left == cut->left && again->top == cut->top,
            "stream's frame reads back the same");
    ++cuts;
  }
  Require(cuts == frames, "extraction and counting agree");
  return 0;
}
