"""Text as antialiased coverage masks, rasterised by ImageMagick from the DejaVu fonts.

ImageMagick is used only for glyphs; everything else is drawn in Python. A mask is a list of
rows of coverage values 0..1 whose box is the font's full line (ascent + descent), so strings
of one font and size share a baseline when their boxes share a top.
"""
import functools
import shutil
import subprocess

FONT_DIR = "/usr/share/fonts/truetype/dejavu"
FONTS = {
    "sans": f"{FONT_DIR}/DejaVuSans.ttf",
    "bold": f"{FONT_DIR}/DejaVuSans-Bold.ttf",
    "condensed-bold": f"{FONT_DIR}/DejaVuSansCondensed-Bold.ttf",
    "condensed": f"{FONT_DIR}/DejaVuSansCondensed.ttf",
}


@functools.lru_cache(maxsize=None)
def mask(string, size, font="sans"):
    """Coverage mask of one line of text at a pixel size (ImageMagick's point size at 72 dpi)."""
    convert = shutil.which("convert")
    if convert is None:
        raise SystemExit("ImageMagick's convert is needed to draw text (Debian package imagemagick)")
    cmd = [
        convert,
        "-density",
        "72",
        "-background",
        "black",
        "-fill",
        "white",
        "-font",
        FONTS[font],
        "-pointsize",
        str(size),
        "label:" + string,
        "-colorspace",
        "Gray",
        "-depth",
        "8",
        "pgm:-",
    ]
    data = subprocess.run(cmd, check=True, capture_output=True).stdout
    width, height, pixels = _parse_pgm(data)
    return [[pixels[y * width + x] / 255.0 for x in range(width)] for y in range(height)]


def _parse_pgm(data):
    """Width, height and 8-bit samples of a binary PGM (P5) image."""
    fields = []
    pos = 0
    while len(fields) < 4:
        while data[pos : pos + 1].isspace():
            pos += 1
        if data[pos : pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        end = pos
        while not data[end : end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    if fields[0] != b"P5" or int(fields[3]) != 255:
        raise ValueError("unexpected PGM from ImageMagick")
    width, height = int(fields[1]), int(fields[2])
    pos += 1  # the single whitespace after the maximum value
    return width, height, data[pos : pos + width * height]


def width(string, size, font="sans"):
    return len(mask(string, size, font)[0])


def draw(canvas, x, y, string, size, color, font="sans", align="left"):
    """Draw a line with its box's top at y; x is the left edge, centre or right edge by align."""
    m = mask(string, size, font)
    w = len(m[0])
    if align == "center":
        x = int(round(x - w / 2.0))
    elif align == "right":
        x = x - w
    canvas.fill_mask(m, int(round(x)), int(round(y)), color)
    return w
