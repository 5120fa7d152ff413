// Writes the committed GIF fixtures; run by hand after changing them:
//   gif_fixture_writer tests/controls/gif
// - fuzz/seeds/: the fuzzer's seed corpus, small GIFs that between them reach every block
//   kind and every way a walk ends;
// - wine/shipped-shape.gif: the "GIF" resource 135 of the control's Windows tests.
#include "GifBuilder.h"
#include "ShippedShape.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using giftest::GifBuilder;

// The folder has to exist, since a file stream creates none. Binary mode keeps 0x0A bytes from
// being expanded on Windows, and the temporary stream closes the file at the end of the statement.
void Write(const std::string& folder, const char* name, const Bytes& bytes) {
  std::ofstream(folder + "/" + name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const std::string tests = argv[1];
  Write(tests + "/wine", "shipped-shape.gif", giftest::ShippedShapeGif());
  const std::string out = tests + "/fuzz/seeds";
  const auto small = giftest::Distinct(4);

  // Both frames fill the screen and differ in their pattern, and index 3 is transparent in both.
  Write(out, "two-frames.gif",
        GifBuilder("89a")
            .Screen(8, 6, small, 1)
            .LoopExtension(0)
            .GraphicControl(1, 70, 3)
            .AddImage(giftest::Pattern(0, 0, 8, 6, 4, 1, 2, 0))
            .GraphicControl(1, 70, 3)
            .AddImage(giftest::Pattern(0, 0, 8, 6, 4, 2, 1, 1))
            .Trailer()
            .Bytes());

  // At offset (1, 1) the 5 x 9 image exactly reaches the edges of the 6 x 10 screen. Nine rows
  // make the interlace passes uneven: 0, 8, 4, 2, 6, 1, 3, 5, 7.
  giftest::Image local = giftest::Pattern(1, 1, 5, 9, 8, 1, 3, 0);
  local.localTable = giftest::Distinct(8, 50);
  local.interlaced = true;
  // There is no global table, so the first image brings its own and the second has none at all.
  // One comment stands before the graphic control extension, the other between it and its image.
  Write(out, "local-table-interlaced.gif",
        GifBuilder("89a")
            .Screen(6, 10, {})
            .Comment("loose")
            .GraphicControl(2, 5)
            .Comment("inner")
            .Application("XMP DataXMP", Bytes{1, 2})
            .AddImage(local)
            .GraphicControl(3, 0)
            .AddImage(giftest::Solid(0, 0, 2, 2, 1))
            .Trailer()
            .Bytes());

  // The graphic control extension is followed by the plain text, which uses it up; the image after
  // it has none of its own.
  Write(out, "plain-text.gif",
        GifBuilder("89a")
            .Screen(16, 16, small)
            .GraphicControl(0, 10)
            .PlainText(0, 0, 16, 8, "hi")
            .AddImage(giftest::Solid(0, 8, 16, 8, 2))
            .Trailer()
            .Bytes());

  // The two bytes after the trailer begin like another image descriptor, so a reader that walks on
  // past the trailer would notice them.
  Write(out, "gif87a-no-extensions.gif",
        GifBuilder("87a")
            .Screen(4, 4, small)
            .AddImage(giftest::Solid(0, 0, 4, 4, 1))
            .AddImage(giftest::Solid(1, 1, 2, 2, 3))
            .Trailer()
            .Raw(Bytes{0x2C, 0x00})
            .Bytes());

  Bytes truncated = GifBuilder("89a")
                        .Screen(10, 10, small)
                        .GraphicControl(1, 10)
                        .AddImage(giftest::Pattern(0, 0, 10, 10, 4, 1, 1, 0))
                        .GraphicControl(1, 10)
                        .AddImage(giftest::Pattern(0, 0, 10, 10, 4, 3, 1, 0))
                        .Bytes();
  // Cuts the block terminator and the last three LZW bytes of the second image, so its sub-block
  // announces more data than follows. The first image stays whole.
  truncated.resize(truncated.size() - 4);
  Write(out, "truncated.gif", truncated);

  // Label 0x2A is not a GIF89a extension. Its chain is well formed, one sub-block of one byte and
  // the terminator, so a reader can skip it and reach the image.
  Write(out, "unknown-extension.gif",
        GifBuilder("89a")
            .Screen(2, 2, small)
            .Raw(Bytes{0x21, 0x2A, 1, 0, 0})
            .AddImage(giftest::Solid(0, 0, 2, 2, 1))
            .Trailer()
            .Bytes());
  return 0;
}
